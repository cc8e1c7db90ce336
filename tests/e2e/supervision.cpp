#include "supervision.h"

#include <cstdio>
#include <cstring>

SupervisedRun Supervised(const ProcessResult& result)
{
    SupervisedRun run;
    run.result = result;
    run.treeProcessIds = TreeProcessIds(result.standardError);
    return run;
}

namespace {

// Wine, on a loaded machine, now and then refuses a process start: the new
// process dies in its first moments and the debugger is told only of its
// exit. When that start is the interpreter's start of the program, the tool
// truly says that the program could not be started, and nothing of the
// program ran: a test loses nothing it checks by running again. A program
// that is missing, or an interpreter that is, shows no refused start.
bool StartOfProgramRefused(const ProcessResult& result)
{
    const std::string ending = EndingLine(result.standardError);
    return result.exitCode == 7 && ending.rfind("The program could not be started: ", 0) == 0 &&
           result.standardError.find("a start the system refused") != std::string::npos;
}

}  // namespace

SupervisedRun Supervise(std::vector<std::wstring> options, DWORD timeoutMs)
{
    options.push_back(L"--verbose=1");
    // Three tries at most, so that a fault of the tool's is not hidden.
    constexpr int kTries = 3;
    ProcessResult result;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        result = RunProgram(ToolPath(), options, timeoutMs);
        if (attempt == kTries || !StartOfProgramRefused(result)) break;
        std::fprintf(stderr, "Wine refused the start of the program, attempt %d of %d: running again\n", attempt,
                     kTries);
    }
    return Supervised(result);
}

std::vector<std::wstring> FixtureProgram(const std::vector<std::wstring>& fixtureArguments)
{
    std::wstring joined;
    for (const std::wstring& argument : fixtureArguments) {
        if (!joined.empty()) joined += L' ';
        joined += QuoteArgument(argument);
    }
    return {L"--program=" + FixturePath(), L"--args=" + joined};
}

std::vector<DWORD> TreeStillAlive(const SupervisedRun& run)
{
    std::vector<DWORD> alive;
    WaitUntil(
        [&] {
            alive.clear();
            for (DWORD id : run.treeProcessIds) {
                if (IsProcessAlive(id)) alive.push_back(id);
            }
            return alive.empty();
        },
        kEventWaitMs, 50);
    return alive;
}

bool IsValidDesktopSnapshot(const std::wstring& path, std::string* why)
{
    const std::string problem = SnapshotProblem(path);
    if (why != nullptr) *why = problem;
    return problem.empty();
}

bool EndsWithReturnCode(const SupervisedRun& run, int code)
{
    return LogEndsWithReturnCode(run.result.standardError, code);
}

std::vector<std::string> ReportLines(const std::wstring& reportPath, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& line : ReadLines(reportPath)) {
        if (line.compare(0, prefix.size(), prefix) == 0) matching.push_back(line);
    }
    return matching;
}
