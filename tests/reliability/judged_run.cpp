/*
 * Runs one supervised tool run and turns its outcome into figures and problem lines of a
 * SectionReport. A WatchedRun starts the process and polls for the target's creation time and the
 * snapshot file until exit or the suite's limit. JudgeRun then compares exit code, time, output
 * and files with the RunCase, and returns a PendingTreeCheck for the processes of the tree. That
 * check is settled separately, so a caller can go on with other runs while a tree is still ending.
 * Times gives real values only once the tool has exited, so it is read after RunToExit.
 */
#include "judged_run.h"

#include <algorithm>
#include <cstdlib>

namespace {

// How long past its timeout a run may end, counted from its target's
// creation: the snapshot, the ending of the tree and the tool's own exit on a
// loaded two-core machine. Less than the grace period of a close request, so
// a budget that did not cut the grace short still shows.
constexpr long long kOverrunSlackMs = 4000;

// JudgeRun demands a closing return-code line in the verbose log for these expected codes only;
// with another expected code the end of the log is not judged.
bool ReachesEndSequence(int code)
{
    return code == 0 || code == 4 || code == 5 || code == 6 || code == 7;
}

// The scan runs backwards and stops at newline number lines + 1, because the text normally ends
// with a newline of its own. With "a\nb\nc\n" and lines = 1 it stops at the newline after b and
// returns "c|". Shorter text is returned whole. Line ends become '|' so that a problem stays on
// one line.
std::string LastLines(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    for (std::size_t seen = 0; at > 0 && seen <= lines;) {
        --at;
        if (text[at] == '\n') ++seen;
    }
    std::string tail = text.substr(at == 0 ? 0 : at + 1);
    for (char& c : tail) {
        if (c == '\r') c = ' ';
        if (c == '\n') c = '|';
    }
    return tail;
}

// The line must match in full; a longer line that merely contains it does not count.
bool HasReportLine(const std::wstring& report, const std::string& line)
{
    const std::vector<std::string> lines = ReadLines(report);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// FILETIME counts units of 100 ns, so 10000 of them make one millisecond. The two halves are
// joined into 64 bits before subtracting, since the low half alone wraps about every seven
// minutes.
long long MillisecondsBetween(const FILETIME& from, const FILETIME& to)
{
    auto ticks = [](const FILETIME& time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return (ticks(to) - ticks(from)) / 10000;
}

// When a process was created, and when it exited (zero while it runs).
bool ProcessTimes(HANDLE process, FILETIME& created, FILETIME& exited)
{
    FILETIME kernel = {}, user = {};
    return GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
}

}  // namespace

// Asking for a figure by name is what makes it appear, so the returned references are ignored
// here.
void DeclareRunFigures(SectionReport& report)
{
    report.Measure(kFigureRuns);
    report.Measure(kFigureLargestOverrun);
    for (const char* name : {kFigureWrongCodes, kFigureOverran, kFigureNeverEnded, kFigureLeftAlive,
                             kFigureWrongOutput, kFigureNotRun}) {
        report.Count(name);
    }
}

std::size_t StartedLines(const std::wstring& report)
{
    const std::vector<std::string> lines = ReadLines(report);
    // rfind with position 0 tests the prefix only, and the trailing space is part of it.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("started ", 0) == 0;
    }));
}

// A timeout of 5 s gives a limit of 35000 ms; without a timeout the limit is 60000 ms.
DWORD RunLimitMs(const RunCase& scenario)
{
    return scenario.timeoutSeconds != 0 ? scenario.timeoutSeconds * 1000 + 30000 : 60000;
}

std::wstring CommandLineOf(const RunCase& scenario)
{
    std::vector<std::wstring> options = scenario.options;
    if (scenario.verbose) options.push_back(L"--verbose=1");
    return JoinCommandLine(ToolPath(), options);
}

// The members are initialized in the order of their declaration, so scenario_ is already filled
// when the command line is built from it. The tool is started here, and startTick_ is taken just
// after.
WatchedRun::WatchedRun(RunCase scenario)
    : scenario_(std::move(scenario)),
      run_(std::make_unique<CapturedRun>(CommandLineOf(scenario_))),
      startTick_(GetTickCount())
{
    // This handle keeps the process object readable after the exit, whatever run_ does with its
    // own. SYNCHRONIZE is for the wait in Times, the query right for GetProcessTimes.
    tool_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, run_->processId());
}

WatchedRun::~WatchedRun()
{
    if (tool_ != nullptr) CloseHandle(tool_);
}

void WatchedRun::Poll()
{
    if (!targetSeen_ && !scenario_.report.empty()) {
        for (const std::string& line : ReadLines(scenario_.report)) {
            if (line.rfind("started ", 0) != 0) continue;
            // Set before the process is opened, so the pid is tried once only. If opening fails,
            // targetKnown_ stays false and Times reports the target as not seen.
            targetSeen_ = true;
            HANDLE target = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE,
                                        std::strtoul(line.c_str() + 8, nullptr, 10));
            FILETIME exited = {};
            if (target != nullptr && ProcessTimes(target, targetCreated_, exited)) targetKnown_ = true;
            if (target != nullptr) CloseHandle(target);
            break;
        }
    }
    if (!snapshotSeen_ && !scenario_.snapshot.empty() && FileExists(scenario_.snapshot)) {
        snapshotSeen_ = true;
        // This is the moment a poll found the file, not when it was written, so it can lag by a
        // polling interval.
        snapshotSeenAt_ = Now();
    }
}

ProcessResult WatchedRun::RunToExit()
{
    // Ended also turns true at the suite's limit, so the loop finishes even when the tool hangs.
    while (!Ended()) {
        Poll();
        Sleep(20);
    }
    return Finish();
}

RunTimes WatchedRun::Times() const
{
    RunTimes times;
    FILETIME created = {}, exited = {};
    // A wait of 0 ms only asks whether the process has exited. Before that its exit time means
    // nothing, so all times stay at -1.
    const bool ended = tool_ != nullptr && WaitForSingleObject(tool_, 0) == WAIT_OBJECT_0;
    if (!ended || !ProcessTimes(tool_, created, exited)) return times;
    times.ended = MillisecondsBetween(created, exited);
    if (targetKnown_) times.targetStarted = MillisecondsBetween(created, targetCreated_);
    if (snapshotSeen_) times.snapshot = MillisecondsBetween(created, snapshotSeenAt_);
    return times;
}

PendingTreeCheck JudgeRun(const RunCase& scenario, const ProcessResult& result, SectionReport& report,
                          const RunTimes& times)
{
    ++report.Measure(kFigureRuns);
    const std::string what = scenario.label + " (expected " + std::to_string(scenario.expectedCode) + ")";
    // Judging goes on after a timeout, so one run can add to several figures.
    if (result.timedOut) {
        ++report.Count(kFigureNeverEnded);
        report.Problem(what + ": still running after " + std::to_string(RunLimitMs(scenario)) + " ms");
    }
    if (static_cast<int>(result.exitCode) != scenario.expectedCode) {
        ++report.Count(kFigureWrongCodes);
        report.Problem(what + ": exit code " + std::to_string(result.exitCode) + "; stderr ends: " +
                       LastLines(result.standardError, 4));
    }
    if (scenario.timeoutSeconds != 0) {
        const long long timeoutMs = static_cast<long long>(scenario.timeoutSeconds) * 1000;
        // The recorded process times are preferred; the suite's own elapsed time stands in only
        // when they are not known.
        const long long lifetime = times.ended >= 0 ? times.ended : static_cast<long long>(result.elapsedMs);
        if (scenario.expectedCode == 4 || scenario.expectedCode == 5) {
            long long& largest = report.Measure(kFigureLargestOverrun);
            largest = std::max(largest, lifetime - timeoutMs);
        }
        // The budget starts before the target does, so a run that ends more
        // than the slack past its timeout counted from its target's creation
        // outlived it for sure; the tool's own start-up is not counted.
        const long long sinceTarget = lifetime - std::max(times.targetStarted, 0LL);
        if (sinceTarget > timeoutMs + kOverrunSlackMs) {
            ++report.Count(kFigureOverran);
            std::string when = ": ended " + std::to_string(sinceTarget) + " ms after its target started (" +
                               std::to_string(times.targetStarted) + " ms after the tool";
            if (times.snapshot >= 0) {
                when += "; the snapshot was there " + std::to_string(times.snapshot - times.targetStarted) +
                        " ms after the target started";
            }
            report.Problem(what + when + ") with --timeout=" + std::to_string(scenario.timeoutSeconds));
        }
    }
    // Faults of output and files are gathered in one string, so a run counts once under this
    // figure however many of them it shows.
    std::string wrongOutput;
    if (!result.standardOutput.empty()) wrongOutput += " output on stdout;";
    if (scenario.exactStandardError && result.standardError != scenario.standardError) {
        wrongOutput += " stderr was \"" + LastLines(result.standardError, 3) + "\";";
    }
    if (scenario.verbose && ReachesEndSequence(scenario.expectedCode) &&
        !LogEndsWithReturnCode(result.standardError, scenario.expectedCode)) {
        wrongOutput += " the log does not end with its return code: \"" + LastLines(result.standardError, 4) + "\";";
    }
    if (!scenario.snapshot.empty()) {
        const std::string problem = SnapshotProblem(scenario.snapshot);
        if (!problem.empty()) wrongOutput += " snapshot: " + problem + ";";
        DeleteFileW(scenario.snapshot.c_str());  // 5 MB each: keep the disk free
    }
    if (!scenario.reportLine.empty() && !HasReportLine(scenario.report, scenario.reportLine)) {
        wrongOutput += " no \"" + scenario.reportLine + "\" in the fixture's report;";
    }
    if (!wrongOutput.empty()) {
        ++report.Count(kFigureWrongOutput);
        report.Problem(what + ":" + wrongOutput);
    }
    // The end time and the deadline are taken now, after the judging above, so the tree gets its
    // full waiting time from here.
    return PendingTreeCheck{what, TreeProcessIds(result.standardError), Now(), GetTickCount() + kTreeEndWaitMs};
}

bool SettleTreeCheck(const PendingTreeCheck& check, SectionReport& report, bool force)
{
    if (TreeHasEnded(check.ids, check.ended)) return true;
    // The signed difference stays right when the tick count wraps. With the deadline at 100 just
    // after the wrap and the count at 0xFFFFFFF0, it is -116, so the check is not yet due.
    if (!force && static_cast<LONG>(GetTickCount() - check.deadlineTick) < 0) return false;
    Leftovers left = EndLeftovers(check.ids, check.ended, 0);
    if (left.count != 0) {
        report.Count(kFigureLeftAlive) += left.count;
        report.Problem(check.label + ": still alive:" + left.description);
    }
    return true;
}

void FinishTreeCheck(const PendingTreeCheck& check, SectionReport& report, DWORD waitMs)
{
    // The result of the wait is not needed, because SettleTreeCheck looks at the tree again.
    // Forcing it makes waitMs decide here, not the check's own deadline.
    WaitUntil([&] { return TreeHasEnded(check.ids, check.ended); }, waitMs, 50);
    SettleTreeCheck(check, report, true);
}

ProcessResult RunToEnd(const RunCase& scenario, SectionReport& report)
{
    WatchedRun run(scenario);
    ProcessResult result = run.RunToExit();
    // Times must be called while run still exists, and after RunToExit has returned.
    FinishTreeCheck(JudgeRun(scenario, result, report, run.Times()), report);
    return result;
}

// The text is not escaped, so a name with characters such as '(' or '+' would change the pattern.
std::wstring Quoted(const std::wstring& text)
{
    return L"^" + text + L"$";
}
