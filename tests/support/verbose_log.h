#pragma once
// What quorvane's verbose log says about a run.

#include <windows.h>

#include <string>
#include <vector>

// Every process of a supervised tree named in quorvane's verbose log.
std::vector<DWORD> TreeProcessIds(const std::string& verboseLog);
// "verbose: Return Code was N" and an empty line end the log; for a code but
// 0, the one line that says why comes after them.
bool LogEndsWithReturnCode(const std::string& log, int code);

// The output's last line, without its line end, when it is not the verbose
// log's: for a run that ended with a code but 0, the line that says why.
std::string EndingLine(const std::string& log);
