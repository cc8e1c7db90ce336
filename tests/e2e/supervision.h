#pragma once
// Runs the real quorvane.exe on the fixture (or another program) and reads
// back what a caller sees: the exit code, the output, the snapshot files and
// the processes of the supervised tree.

#include "captured_text.h"
#include "test_support.h"

#include <string>
#include <vector>

struct SupervisedRun {
    ProcessResult result;
    // Every process of the debugged tree, from the verbose event lines.
    std::vector<DWORD> treeProcessIds;
    std::string standardError() const { return result.standardError; }
};

// A finished run as Supervise gives it.
SupervisedRun Supervised(const ProcessResult& result);

// quorvane.exe with these options and --verbose=1 (the tree's ids come from
// its event lines).
SupervisedRun Supervise(std::vector<std::wstring> options, DWORD timeoutMs = 90000);

// The --program and --args options that run the fixture with these arguments.
std::vector<std::wstring> FixtureProgram(const std::vector<std::wstring>& fixtureArguments);

// Ids of the tree still running, once the platform's own ending of debuggees
// has had a generous while (the wait ends as soon as none runs).
std::vector<DWORD> TreeStillAlive(const SupervisedRun& run);

// A snapshot file that a real reader can take: the header fields agree with
// each other, with the file's size and with the desktop's size.
bool IsValidDesktopSnapshot(const std::wstring& path, std::string* why = nullptr);

// "verbose: Return Code was N" and an empty line end the output.
bool EndsWithReturnCode(const SupervisedRun& run, int code);

// Lines of a fixture report file that start with `prefix`.
std::vector<std::string> ReportLines(const std::wstring& reportPath, const std::string& prefix);

