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

SupervisedRun Supervise(std::vector<std::wstring> options, DWORD timeoutMs)
{
    options.push_back(L"--verbose=1");
    return Supervised(RunProgram(ToolPath(), options, timeoutMs));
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
