#pragma once
// What quorvane's verbose log says about a run.

#include <windows.h>

#include <string>
#include <vector>

// Every process of a supervised tree named in quorvane's verbose log.
std::vector<DWORD> TreeProcessIds(const std::string& verboseLog);
// "verbose: Return Code was N" and an empty line end the log.
bool LogEndsWithReturnCode(const std::string& log, int code);
