#pragma once
// The run's report, for a CI system: a JSON document or a JUnit XML
// document, written whole or not at all when the run ends, whatever ended it.

#include "options/program_options.h"
#include "outcome/run_outcome.h"
#include "record/run_record.h"

#include <windows.h>

#include <string>
#include <vector>

inline constexpr int kReportSchemaVersion = 1;

// Everything a report tells, gathered once the run has ended.
struct RunReportInput {
    const ProgramOptions* settings = nullptr;
    int code = 0;
    // The line that told the ending, without the tool's name and the line
    // end; empty for a success.
    std::wstring line;
    FILETIME endedAt = {};
    RunRecordCopy record;
    bool decided = false;
    DecidedEnding ending = DecidedEnding::TreeEndedWithoutMatch;
    bool crashed = false;
    CrashSite crash;
    bool targetExited = false;
    DWORD targetExitCode = 0;
    bool titleMatched = false;
    bool closeRequested = false;
    bool windowPlaced = false;
    // The verbose log's last lines, when it was on.
    std::vector<std::wstring> verboseTail;
};

// How many of the verbose log's last lines a JUnit report carries.
inline constexpr unsigned kReportVerboseLines = 200;

// The outcome's name in the report, for an exit code of the tool.
const wchar_t* OutcomeName(int code);

RunReportInput GatherRunReport(const ProgramOptions& settings, int code, const std::wstring& line);
std::string JsonRunReport(const RunReportInput& input);
std::string JunitRunReport(const RunReportInput& input);

// Writes the report that the settings ask for (none: true). False, with the
// reason, when it could not be written: the file is then as it was.
bool WriteRunReport(const ProgramOptions& settings, int code, const std::wstring& line, std::wstring& failure);
