// tree_stress: runs quorvane.exe over trees of very many processes and prints
// the figures:
//   - a target that starts and ends N short-lived children one after the
//     other: the supervisor's handle count near the start and at the end;
//   - a target with M children alive at once: the time to build the tree,
//     the run's exit code, how long the end took after the timeout, and the
//     processes left afterwards.
//
//   tree_stress [--short=N] [--live=M] [--timeout=S]
//
//   --short    short-lived children, one after the other          10000
//   --live     children alive at once                              1000
//   --timeout  the live tree's run timeout, in seconds               600
//
// Exit code 0 when the handle count stayed flat (end within 64 of the start),
// the short run ended with 7, the live run ended with its timeout (4) and
// nothing of either tree was left.

#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Options {
    unsigned shortChildren = 10000;
    unsigned liveChildren = 1000;
    unsigned timeoutSeconds = 600;
};

unsigned NumberOption(const std::wstring& argument, const wchar_t* name, unsigned fallback)
{
    const std::wstring prefix = std::wstring(L"--") + name + L"=";
    if (argument.compare(0, prefix.size(), prefix) != 0) return fallback;
    return static_cast<unsigned>(std::wcstoul(argument.c_str() + prefix.size(), nullptr, 10));
}

// Wine's GetProcessHandleCount always says 0 (Windows gives the true count):
// there the handles are counted by duplicating every handle value in turn,
// until a long run of values names nothing.
DWORD ProbedHandleCount(HANDLE process)
{
    constexpr UINT_PTR kStep = 4;
    constexpr UINT_PTR kGiveUpAfter = 4096 * kStep;
    DWORD count = 0;
    UINT_PTR lastValid = 0;
    for (UINT_PTR value = kStep; value - lastValid <= kGiveUpAfter; value += kStep) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            CloseHandle(copy);
            ++count;
            lastValid = value;
        }
    }
    return count;
}

DWORD HandleCount(HANDLE process)
{
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count != 0) return count;
    return ProbedHandleCount(process);
}

// The last "PREFIX N" line of the report, or 0.
unsigned LastReported(const std::wstring& report, const std::string& prefix)
{
    unsigned last = 0;
    for (const std::string& line : ReadLines(report)) {
        if (line.compare(0, prefix.size(), prefix) == 0) last = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    }
    return last;
}

std::wstring FixtureName()
{
    const std::wstring path = FixturePath();
    return path.substr(path.find_last_of(L"\\/") + 1);
}

int ShortChildren(unsigned count)
{
    const std::wstring report = MakeTestDirectory(L"tree-stress-short") + L"\\report.txt";
    const std::vector<std::wstring> options = {
        L"--program=" + FixturePath(), L"--args=short-children=" + std::to_wstring(count) + L":" + report,
        L"--regex=never matches this", L"--timeout=3600"};
    const std::size_t fixturesBefore = ProcessIdsByImageName(FixtureName()).size();
    CapturedRun run(JoinCommandLine(ToolPath(), options));
    if (!run.started()) return 1;
    HANDLE supervisor =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, run.processId());
    DWORD atStart = 0, highest = 0, beforeEnd = 0;
    unsigned startedAt = 0, lastSeen = 0;
    while (WaitForSingleObject(supervisor, 200) == WAIT_TIMEOUT) {
        const unsigned done = LastReported(report, "children ");
        if (done == lastSeen) continue;
        lastSeen = done;
        const DWORD handles = HandleCount(supervisor);
        if (handles == 0) continue;
        if (atStart == 0) {
            atStart = handles;
            startedAt = done;
        }
        if (handles > highest) highest = handles;
        beforeEnd = handles;
    }
    ProcessResult result = run.Finish(60000);
    CloseHandle(supervisor);
    // The last report line comes just before the target's exit, and a quick
    // end can come before the loop above reads it again.
    const unsigned reported = LastReported(report, "children ");
    const std::size_t fixturesAfter = ProcessIdsByImageName(FixtureName()).size();
    std::printf("short-lived children, one after the other: %u\n", count);
    std::printf("  supervisor handles after %u children:        %lu\n", startedAt, atStart);
    std::printf("  supervisor handles after %u children:        %lu\n", lastSeen, beforeEnd);
    std::printf("  highest count seen:                          %lu\n", highest);
    std::printf("  children the target reported done:           %u\n", reported);
    std::printf("  run: exit code %lu in %lu ms\n", result.exitCode, result.elapsedMs);
    std::printf("  fixture processes left: %d\n",
                fixturesAfter > fixturesBefore ? static_cast<int>(fixturesAfter - fixturesBefore) : 0);
    const bool flat = atStart != 0 && beforeEnd <= atStart + 64;
    return flat && result.exitCode == 7 && reported == count && fixturesAfter <= fixturesBefore ? 0 : 1;
}

int LiveChildren(unsigned count, unsigned timeoutSeconds)
{
    const std::wstring report = MakeTestDirectory(L"tree-stress-live") + L"\\report.txt";
    const std::vector<std::wstring> options = {
        L"--program=" + FixturePath(), L"--args=live-children=" + std::to_wstring(count) + L":" + report,
        L"--regex=never matches this", L"--timeout=" + std::to_wstring(timeoutSeconds)};
    const std::size_t fixturesBefore = ProcessIdsByImageName(FixtureName()).size();
    CapturedRun run(JoinCommandLine(ToolPath(), options));
    if (!run.started()) return 1;
    const DWORD start = GetTickCount();
    DWORD builtMs = 0;
    while (!run.HasExited()) {
        if (builtMs == 0 && LastReported(report, "live ") == count) builtMs = GetTickCount() - start;
        Sleep(200);
    }
    ProcessResult result = run.Finish(60000);
    const DWORD afterTimeout = result.elapsedMs > timeoutSeconds * 1000 ? result.elapsedMs - timeoutSeconds * 1000 : 0;
    // Anything of the tree that is left shows as a fixture process more.
    std::vector<DWORD> left;
    WaitUntil([&] {
        left = ProcessIdsByImageName(FixtureName());
        return left.size() <= fixturesBefore;
    }, 30000, 200);
    std::printf("children alive at once: %u (--timeout=%u)\n", count, timeoutSeconds);
    std::printf("  tree built (all children started) after:    %lu ms%s\n", builtMs,
                builtMs == 0 ? " (never)" : "");
    std::printf("  run: exit code %lu in %lu ms, %lu ms after the timeout\n", result.exitCode, result.elapsedMs,
                afterTimeout);
    if (!result.standardError.empty()) std::printf("  stderr: %s", result.standardError.c_str());
    std::printf("  fixture processes left: %d\n",
                left.size() > fixturesBefore ? static_cast<int>(left.size() - fixturesBefore) : 0);
    return result.exitCode == 4 && builtMs != 0 && left.size() <= fixturesBefore ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        options.shortChildren = NumberOption(argument, L"short", options.shortChildren);
        options.liveChildren = NumberOption(argument, L"live", options.liveChildren);
        options.timeoutSeconds = NumberOption(argument, L"timeout", options.timeoutSeconds);
    }
    int status = 0;
    if (options.shortChildren != 0) status |= ShortChildren(options.shortChildren);
    if (options.liveChildren != 0) status |= LiveChildren(options.liveChildren, options.timeoutSeconds);
    return status;
}
