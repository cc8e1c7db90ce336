#include "reliability_runs.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

// ---- the report -----------------------------------------------------------

namespace {

constexpr std::size_t kProblemsKept = 25;

}  // namespace

long long& SectionReport::Find(const std::string& name, bool hasGoal)
{
    for (Figure& figure : figures_) {
        if (figure.name == name) return figure.value;
    }
    figures_.push_back(Figure{name, 0, hasGoal});
    return figures_.back().value;
}

void SectionReport::Problem(const std::string& text)
{
    if (problems_.size() < kProblemsKept) {
        problems_.push_back(text);
    } else {
        ++problemsDropped_;
    }
}

void SectionReport::Note(const std::string& text)
{
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}

void SectionReport::Merge(const SectionReport& other)
{
    for (const Figure& figure : other.figures_) Find(figure.name, figure.hasGoal) += figure.value;
    for (const std::string& problem : other.problems_) Problem(problem);
    problemsDropped_ += other.problemsDropped_;
    for (const std::string& note : other.notes_) Note(note);
}

bool SectionReport::AtGoals() const
{
    return std::all_of(figures_.begin(), figures_.end(),
                       [](const Figure& figure) { return !figure.hasGoal || figure.value == 0; });
}

std::string SectionReport::Describe() const
{
    std::string text = section_ + ":\n";
    for (const Figure& figure : figures_) {
        text += "  " + figure.name + ": " + std::to_string(figure.value) + (figure.hasGoal ? " (goal 0)" : "") + "\n";
    }
    for (const std::string& problem : problems_) text += "  problem: " + problem + "\n";
    if (problemsDropped_ != 0) text += "  (" + std::to_string(problemsDropped_) + " more problems)\n";
    for (const std::string& note : notes_) text += "  note: " + note + "\n";
    return text;
}

// ---- pieces of a supervised run ------------------------------------------

std::wstring UniqueRunName(const std::wstring& stem)
{
    static volatile LONG counter = 0;
    return stem + L" " + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(InterlockedIncrement(&counter));
}

std::vector<std::wstring> FixtureOptions(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::wstring joined;
    for (const std::wstring& argument : arguments) {
        if (!joined.empty()) joined += L' ';
        joined += QuoteArgument(argument);
    }
    return {L"--program=" + program, L"--args=" + joined};
}

FILETIME Now()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return now;
}

namespace {

// Alive, and created no later than `notAfter`: a process of the tree, not a
// newer one that got its id.
bool IsTreeProcessAlive(DWORD processId, const FILETIME& notAfter)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (alive && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        CompareFileTime(&created, &notAfter) > 0) {
        alive = false;
    }
    CloseHandle(process);
    return alive;
}

std::string ImageNameOf(DWORD processId)
{
    std::string name = "?";
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return name;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == processId) name = WideToUtf8(entry.szExeFile);
    }
    CloseHandle(snapshot);
    return name;
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

bool TreeHasEnded(const std::vector<DWORD>& ids, const FILETIME& runEnded)
{
    return std::none_of(ids.begin(), ids.end(), [&](DWORD id) { return IsTreeProcessAlive(id, runEnded); });
}

Leftovers EndLeftovers(const std::vector<DWORD>& ids, const FILETIME& runEnded, DWORD waitMs)
{
    Leftovers left;
    if (WaitUntil([&] { return TreeHasEnded(ids, runEnded); }, waitMs, 50)) return left;
    for (DWORD id : ids) {
        if (!IsTreeProcessAlive(id, runEnded)) continue;
        ++left.count;
        left.description += " " + Hex(id) + " (" + ImageNameOf(id) + ")";
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process != nullptr) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    return left;
}

std::wstring CopyOfFixture(const std::wstring& directory, const std::wstring& fileName)
{
    const std::wstring path = directory + L"\\" + fileName;
    return CopyFileW(FixturePath().c_str(), path.c_str(), FALSE) ? path : std::wstring();
}

// ---- the defer dialog -----------------------------------------------------

const wchar_t kDeferCaption[] = L"Quorvane - Defer Handling";

std::wstring ExpectedDeferText(const std::wstring& imagePath)
{
    return L"Spawning process " + imagePath +
           L" with at least one running instance already. Since you are using --defer, this message will "
           L"stay the other instance closes.  Press Retry when the other processes are closed or cancel to quit.";
}

namespace {

struct DialogSearch {
    DWORD processId;
    HWND notThisOne;
    HWND found;
};

bool IsDeferDialog(HWND window)
{
    if (!IsWindowVisible(window)) return false;
    // The caption of another process's top-level window is read without a
    // message, so a hung window cannot hold this search.
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    return lstrcmpW(caption, kDeferCaption) == 0;
}

BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM parameter)
{
    DialogSearch& search = *reinterpret_cast<DialogSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId && window != search.notThisOne && IsDeferDialog(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM parameter)
{
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") != 0) return TRUE;
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    if (text[0] != L'\0') *reinterpret_cast<std::wstring*>(parameter) = text;
    return TRUE;
}

}  // namespace

HWND FindDeferDialog(DWORD supervisorId, HWND notThisOne)
{
    DialogSearch search{supervisorId, notThisOne, nullptr};
    EnumWindows(FindDialogOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDeferDialog(DWORD supervisorId, HWND notThisOne, DWORD timeoutMs)
{
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = FindDeferDialog(supervisorId, notThisOne)) != nullptr; }, timeoutMs, 50);
    return dialog;
}

std::wstring DialogText(HWND dialog)
{
    std::wstring text;
    EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

void AnswerDialog(HWND dialog, int button)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

// ---- running and judging one supervised run --------------------------------

namespace {

const char kFigureRuns[] = "runs";
const char kFigureWrongCodes[] = "wrong exit codes";
const char kFigureOverran[] = "runs that outlived their timeout by more than 4 s";
const char kFigureNeverEnded[] = "runs that never ended (ended by the suite)";
const char kFigureLeftAlive[] = "tree processes alive afterwards";
const char kFigureWrongOutput[] = "runs with a wrong message, log or file";
const char kFigureNotRun[] = "planned runs not started for lack of time";
const char kFigureLargestOverrun[] = "largest time past the timeout, from the tool's start (ms)";

constexpr DWORD kTreeEndWaitMs = 30000;
// How long past its timeout a run may end, counted from its target's
// creation: the snapshot, the ending of the tree and the tool's own exit on a
// loaded two-core machine. Less than the grace period of a close request, so
// a budget that did not cut the grace short still shows.
constexpr long long kOverrunSlackMs = 4000;
const std::string kReportAddressLine = "Report @ https://quorvane.example/issues";

// The figures of every measurement that runs the tool, shown even when 0.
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
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("started ", 0) == 0;
    }));
}

// What a run must show besides its exit code.
struct RunCase {
    std::string label;
    std::vector<std::wstring> options;  // without --verbose
    int expectedCode = 0;
    DWORD timeoutSeconds = 0;           // the --timeout given; 0 when none
    bool verbose = true;
    bool exactStandardError = false;    // the whole of stderr is `standardError`
    std::string standardError;
    std::wstring snapshot;              // a valid desktop snapshot after the run
    std::wstring report;                // the fixture's report file
    std::string reportLine;             // a line that the report must hold
};

// The suite's own bound on a run: far beyond any ending it should have.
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

bool ReachesEndSequence(int code)
{
    return code == 0 || code == 4 || code == 5 || code == 6 || code == 7;
}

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

bool HasReportLine(const std::wstring& report, const std::string& line)
{
    const std::vector<std::string> lines = ReadLines(report);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A finished run's tree, checked for leftovers a little later without
// holding up the other runs.
struct PendingTreeCheck {
    std::string label;
    std::vector<DWORD> ids;
    FILETIME ended;
    DWORD deadlineTick;
};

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

// When things happened in a run, in milliseconds from the tool's creation as
// the platform recorded it, so that the suite's own pace does not count.
struct RunTimes {
    long long ended = -1;          // the tool's exit; -1: not known
    long long targetStarted = -1;  // the creation of its target (the fixture); -1: not seen
    long long snapshot = -1;       // the snapshot file seen; -1: not seen
};

// A run of the tool that keeps a handle of its own to the tool's process and
// notes when its target was created (from the pid on the fixture's first
// report line): the budget of --timeout starts before the target does, so
// the time from there to the tool's exit is a fair measure of an overrun,
// whatever the tool's start-up cost on a loaded machine.
class WatchedRun {
public:
    explicit WatchedRun(RunCase scenario)
        : scenario_(std::move(scenario)),
          run_(std::make_unique<CapturedRun>(CommandLineOf(scenario_))),
          startTick_(GetTickCount())
    {
        tool_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, run_->processId());
    }
    ~WatchedRun()
    {
        if (tool_ != nullptr) CloseHandle(tool_);
    }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    const RunCase& scenario() const { return scenario_; }
    DWORD processId() const { return run_->processId(); }
    bool OverLimit() const { return GetTickCount() - startTick_ > RunLimitMs(scenario_); }
    bool Ended() const { return run_->HasExited() || OverLimit(); }
    void Poll()
    {
        if (!targetSeen_ && !scenario_.report.empty()) {
            for (const std::string& line : ReadLines(scenario_.report)) {
                if (line.rfind("started ", 0) != 0) continue;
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
            snapshotSeenAt_ = Now();
        }
    }
    ProcessResult Finish() { return run_->Finish(OverLimit() ? 0 : RunLimitMs(scenario_)); }
    ProcessResult RunToExit()
    {
        while (!Ended()) {
            Poll();
            Sleep(20);
        }
        return Finish();
    }
    RunTimes Times() const
    {
        RunTimes times;
        FILETIME created = {}, exited = {};
        const bool ended = tool_ != nullptr && WaitForSingleObject(tool_, 0) == WAIT_OBJECT_0;
        if (!ended || !ProcessTimes(tool_, created, exited)) return times;
        times.ended = MillisecondsBetween(created, exited);
        if (targetKnown_) times.targetStarted = MillisecondsBetween(created, targetCreated_);
        if (snapshotSeen_) times.snapshot = MillisecondsBetween(created, snapshotSeenAt_);
        return times;
    }

private:
    RunCase scenario_;
    std::unique_ptr<CapturedRun> run_;
    DWORD startTick_;
    HANDLE tool_ = nullptr;
    bool targetSeen_ = false;
    bool targetKnown_ = false;
    FILETIME targetCreated_ = {};
    bool snapshotSeen_ = false;
    FILETIME snapshotSeenAt_ = {};
};

// Judges everything but the leftovers; returns the tree to check.
PendingTreeCheck JudgeRun(const RunCase& scenario, const ProcessResult& result, SectionReport& report,
                          const RunTimes& times = RunTimes())
{
    ++report.Measure(kFigureRuns);
    const std::string what = scenario.label + " (expected " + std::to_string(scenario.expectedCode) + ")";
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
    std::string wrongOutput;
    if (!result.standardOutput.empty()) wrongOutput += " output on stdout;";
    if (scenario.exactStandardError && result.standardError != scenario.standardError) {
        wrongOutput += " stderr was \"" + LastLines(result.standardError, 3) + "\";";
    }
    if (scenario.verbose && ReachesEndSequence(scenario.expectedCode) &&
        !LogEndsWithReturnCode(result.standardError, scenario.expectedCode)) {
        wrongOutput += " the log does not end with its return code;";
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
    return PendingTreeCheck{what, TreeProcessIds(result.standardError), Now(), GetTickCount() + kTreeEndWaitMs};
}

// True when the check is over (the tree has ended or its time is up).
bool SettleTreeCheck(const PendingTreeCheck& check, SectionReport& report, bool force)
{
    if (TreeHasEnded(check.ids, check.ended)) return true;
    if (!force && static_cast<LONG>(GetTickCount() - check.deadlineTick) < 0) return false;
    Leftovers left = EndLeftovers(check.ids, check.ended, 0);
    if (left.count != 0) {
        report.Count(kFigureLeftAlive) += left.count;
        report.Problem(check.label + ": still alive:" + left.description);
    }
    return true;
}

// One run from start to judgement, leftovers included.
ProcessResult RunToEnd(const RunCase& scenario, SectionReport& report)
{
    WatchedRun run(scenario);
    ProcessResult result = run.RunToExit();
    PendingTreeCheck check = JudgeRun(scenario, result, report, run.Times());
    WaitUntil([&] { return TreeHasEnded(check.ids, check.ended); }, kTreeEndWaitMs, 50);
    SettleTreeCheck(check, report, true);
    return result;
}

std::vector<std::wstring> Join(std::vector<std::wstring> first, const std::vector<std::wstring>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"^" + text + L"$";
}

}  // namespace

// ---- endings under load ----------------------------------------------------

namespace {

enum class Ending { Match, Timeout, ForcedCloseBudget, ForcedCloseGrace, Crash, ClosedEarly, BadArguments, NoProgram };

RunCase EndingScenario(Ending ending, const std::wstring& directory)
{
    RunCase scenario;
    const std::wstring title = UniqueRunName(L"Ending");
    const std::wstring name = UniqueRunName(L"run");
    const std::wstring report = directory + L"\\" + name + L".txt";
    const std::wstring snapshot = directory + L"\\" + name + L".bmp";
    const std::wstring fixture = FixturePath();
    switch (ending) {
    case Ending::Match:
        scenario.label = "match and close";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"report=" + report}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30",
                                 L"--regexsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        scenario.reportLine = "close " + WideToUtf8(title);
        break;
    case Ending::Timeout:
        scenario.label = "timeout";
        scenario.expectedCode = 4;
        scenario.timeoutSeconds = 2;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=2", L"--timeoutsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        break;
    case Ending::ForcedCloseBudget:
    case Ending::ForcedCloseGrace: {
        const bool grace = ending == Ending::ForcedCloseGrace;
        scenario.label = grace ? "forced close after the grace period" : "forced close when the budget runs out";
        scenario.expectedCode = 5;
        // Without grace the budget must outlast the match on a loaded machine
        // and end before the ten seconds of grace would: a run that waited
        // for them would end past the overrun slack.
        scenario.timeoutSeconds = grace ? 40 : 6;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"ignoreclose", L"report=" + report}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1",
                                 L"--timeout=" + std::to_wstring(scenario.timeoutSeconds)});
        scenario.report = report;
        scenario.reportLine = "close " + WideToUtf8(title);
        break;
    }
    case Ending::Crash:
        scenario.label = "crash";
        scenario.expectedCode = 6;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"crash-after=400", L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=30", L"--crashsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        break;
    case Ending::ClosedEarly:
        scenario.label = "closed early";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"exit-after=400:0", L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=30"});
        scenario.report = report;
        scenario.reportLine = "exit 0";
        break;
    case Ending::BadArguments:
        scenario.label = "bad arguments";
        scenario.expectedCode = 2;
        scenario.verbose = false;
        scenario.options = {L"--program=" + fixture, L"--bogus=" + name, L"--timeout=5"};
        scenario.timeoutSeconds = 5;
        scenario.exactStandardError = true;
        scenario.standardError = Crlf("Unknown command line argument: --bogus=" + WideToUtf8(name) + "\n");
        break;
    case Ending::NoProgram:
        scenario.label = "no program";
        scenario.expectedCode = 3;
        scenario.verbose = false;
        scenario.options = {L"--regex=" + Quoted(title), L"--timeout=5"};
        scenario.timeoutSeconds = 5;
        scenario.exactStandardError = true;
        scenario.standardError = Crlf("No program specified via --program.  Nothing to do!\n");
        break;
    }
    return scenario;
}

std::vector<Ending> PlannedEndings(int rounds)
{
    const Ending each[] = {Ending::Match,       Ending::Timeout,     Ending::ForcedCloseBudget, Ending::Crash,
                           Ending::ClosedEarly, Ending::BadArguments, Ending::NoProgram};
    const int count = static_cast<int>(sizeof each / sizeof each[0]);
    std::vector<Ending> planned;
    for (int round = 0; round < rounds; ++round) {
        // A different mix starts together in every round.
        for (int index = 0; index < count; ++index) planned.push_back(each[(index + round) % count]);
        // The full grace period takes ten seconds: in every fourth round.
        if (round % 4 == 0) planned.push_back(Ending::ForcedCloseGrace);
    }
    return planned;
}

// Defer runs, one at a time, on a thread of their own beside the others.
struct DeferWork {
    int pairs = 0;
    Deadline deadline;
    std::wstring directory;
    SectionReport report{"defer"};
};

// One defer run: another instance of the copy runs; the run must show the
// dialog with its exact text while the target is held; then Cancel gives 8,
// or Retry (asked again while the other runs, then after it has ended) lets
// the target run to its own ending, 7.
void RunDefer(DeferWork& work, const std::wstring& copy, bool cancel)
{
    const std::string label = cancel ? "defer Cancel" : "defer Retry";
    const std::wstring report = work.directory + L"\\" + UniqueRunName(L"defer") + L".txt";
    StartedProcess other = StartProgram(copy, {L"window=" + UniqueRunName(L"Other instance"), L"stay"});
    if (other.process == nullptr) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem(label + ": the other instance did not start");
        return;
    }
    RunCase scenario;
    scenario.label = label;
    scenario.expectedCode = cancel ? 8 : 7;
    scenario.timeoutSeconds = 0;  // the hold has no time limit; the suite's bound applies
    const std::vector<std::wstring> target = {L"window=" + UniqueRunName(L"Deferred"), L"exit-after=1000:0",
                                              L"report=" + report};
    scenario.options = Join(FixtureOptions(copy, target), {L"--defer=on", L"--regex=never matches this"});
    CapturedRun run(CommandLineOf(scenario));
    std::string wrong;
    HWND dialog = WaitForDeferDialog(run.processId(), nullptr, kEventWaitMs);
    if (dialog == nullptr) {
        wrong += " no dialog;";
    } else {
        if (lstrcmpiW(DialogText(dialog).c_str(), ExpectedDeferText(copy).c_str()) != 0) {
            wrong += " dialog text \"" + WideToUtf8(DialogText(dialog)) + "\";";
        }
        // Held at its first breakpoint, the target has run no code of its own.
        if (StartedLines(report) != 0) wrong += " the held target ran;";
        if (cancel) {
            AnswerDialog(dialog, IDCANCEL);
        } else {
            AnswerDialog(dialog, IDRETRY);
            HWND again = WaitForDeferDialog(run.processId(), dialog, kEventWaitMs);
            if (again == nullptr) {
                wrong += " no second dialog after Retry while the other instance ran;";
            } else {
                const DWORD otherId = other.processId;
                other.Kill();
                // Retry finds no other instance only once the platform lists none.
                if (!WaitUntilProcessGone(otherId)) wrong += " the other instance stayed listed;";
                AnswerDialog(again, IDRETRY);
            }
        }
    }
    ProcessResult result = run.Finish(cancel ? kEventWaitMs : 2 * kEventWaitMs);
    other.Kill();
    PendingTreeCheck check = JudgeRun(scenario, result, work.report);
    // Cancel ends the run through its outcome: the end sequence runs and logs.
    if (cancel && result.standardError.find("verbose: Return Code was 8") == std::string::npos) {
        wrong += " no Return Code line after Cancel;";
    }
    if (!cancel && StartedLines(report) != 1) wrong += " the released target did not run once;";
    if (!wrong.empty()) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem(label + ":" + wrong);
    }
    WaitUntil([&] { return TreeHasEnded(check.ids, check.ended); }, kTreeEndWaitMs, 50);
    SettleTreeCheck(check, work.report, true);
}

DWORD WINAPI DeferWorker(void* parameter)
{
    DeferWork& work = *static_cast<DeferWork*>(parameter);
    const std::wstring copy = CopyOfFixture(work.directory, L"qvdefer.exe");
    if (copy.empty()) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem("defer: the fixture could not be copied");
        return 0;
    }
    for (int pair = 0; pair < work.pairs; ++pair) {
        for (bool cancel : {true, false}) {
            if (work.deadline.Passed()) {
                ++work.report.Count(kFigureNotRun);
                continue;
            }
            RunDefer(work, copy, cancel);
        }
    }
    return 0;
}

struct StrayDialogWatch {
    std::set<DWORD> supervisors;  // runs without defer
    std::set<HWND> seen;
    int found = 0;
};

BOOL CALLBACK FindStrayDialog(HWND window, LPARAM parameter)
{
    StrayDialogWatch& watch = *reinterpret_cast<StrayDialogWatch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (watch.supervisors.count(owner) != 0 && watch.seen.count(window) == 0 && IsDeferDialog(window)) {
        watch.seen.insert(window);
        ++watch.found;
        AnswerDialog(window, IDRETRY);  // let the disturbed run go on to its own ending
    }
    return TRUE;
}

}  // namespace

SectionReport MeasureEndingsUnderLoad(const EndingsPlan& plan)
{
    SectionReport report("endings under load");
    DeclareRunFigures(report);
    report.Count("defer dialogs shown by runs without defer");
    const std::wstring directory = MakeTestDirectory(L"endings");
    DeferWork defer;
    defer.pairs = plan.deferPairs;
    defer.deadline = plan.deadline;
    defer.directory = MakeTestDirectory(L"endings-defer");
    HANDLE deferThread = CreateThread(nullptr, 0, DeferWorker, &defer, 0, nullptr);

    std::vector<Ending> queue = PlannedEndings(plan.rounds);
    std::size_t next = 0;
    std::vector<std::unique_ptr<WatchedRun>> active;
    std::vector<PendingTreeCheck> checks;
    StrayDialogWatch watch;
    for (;;) {
        while (static_cast<int>(active.size()) < plan.parallel && next < queue.size() && !plan.deadline.Passed()) {
            active.push_back(std::make_unique<WatchedRun>(EndingScenario(queue[next++], directory)));
        }
        if (plan.deadline.Passed() && next < queue.size()) {
            report.Count(kFigureNotRun) += static_cast<long long>(queue.size() - next);
            next = queue.size();
        }
        watch.supervisors.clear();
        for (const auto& run : active) watch.supervisors.insert(run->processId());
        EnumWindows(FindStrayDialog, reinterpret_cast<LPARAM>(&watch));

        for (std::size_t index = 0; index < active.size();) {
            WatchedRun& run = *active[index];
            run.Poll();
            if (!run.Ended()) {
                ++index;
                continue;
            }
            ProcessResult result = run.Finish();
            checks.push_back(JudgeRun(run.scenario(), result, report, run.Times()));
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
        }
        for (std::size_t index = 0; index < checks.size();) {
            if (SettleTreeCheck(checks[index], report, false)) {
                checks.erase(checks.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                ++index;
            }
        }
        if (active.empty() && next >= queue.size() && checks.empty()) break;
        Sleep(20);
    }
    report.Count("defer dialogs shown by runs without defer") += watch.found;
    if (deferThread != nullptr) {
        // Each defer run is bounded (four minutes at most).
        WaitForSingleObject(deferThread, static_cast<DWORD>(plan.deferPairs) * 2 * 240000 + 10000);
        CloseHandle(deferThread);
    }
    report.Merge(defer.report);
    return report;
}

// ---- window churn ------------------------------------------------------------

SectionReport MeasureWindowChurn(const ChurnPlan& plan)
{
    SectionReport report("window churn");
    DeclareRunFigures(report);
    report.Count("fatal endings (exit code 1)");
    const std::wstring directory = MakeTestDirectory(L"churn");
    const DWORD timeoutSeconds = plan.churnMs / 1000 + 30;
    for (int index = 0; index < plan.runsEach; ++index) {
        for (bool searchAll : {false, true}) {
            if (plan.deadline.Passed()) {
                ++report.Count(kFigureNotRun);
                continue;
            }
            // After the churn a last window comes whose title matches: the
            // watch must have survived the churn to see it.
            const std::wstring title = UniqueRunName(L"After the churn");
            const std::wstring fixtureReport = directory + L"\\" + UniqueRunName(L"churn") + L".txt";
            RunCase scenario;
            scenario.label = searchAll ? "churn with searchall" : "churn";
            scenario.expectedCode = 0;
            scenario.timeoutSeconds = timeoutSeconds;
            const std::vector<std::wstring> target = {L"churn=" + std::to_wstring(plan.churnMs), L"window=" + title,
                                                      L"report=" + fixtureReport};
            scenario.options = Join(FixtureOptions(FixturePath(), target),
                                    {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=0",
                                     L"--searchall=" + std::wstring(searchAll ? L"on" : L"off"),
                                     L"--timeout=" + std::to_wstring(timeoutSeconds)});
            scenario.report = fixtureReport;
            scenario.reportLine = "close " + WideToUtf8(title);
            ProcessResult result = RunToEnd(scenario, report);
            if (result.exitCode == 1) ++report.Count("fatal endings (exit code 1)");
        }
    }
    return report;
}

// ---- hung windows ------------------------------------------------------------

namespace {

// The scan period of these runs, and what two of them allow. The slack covers
// the fixture's own timer thread, this side's polling of its report and the
// scheduling of a loaded two-core machine; a hung window that held the scan
// up for good never lets the match come.
constexpr DWORD kHungScanPeriodMs = 1000;
constexpr DWORD kTitleChangeMs = 2000;
constexpr DWORD kPollSlackMs = 3000;

}  // namespace

SectionReport MeasureHungWindows(const HungPlan& plan)
{
    SectionReport report("hung windows");
    DeclareRunFigures(report);
    const std::wstring directory = MakeTestDirectory(L"hung");
    report.Count("matches not found within two scan periods");
    report.Measure("largest delay from the title change to the close request (ms)");
    for (int index = 0; index < plan.runs; ++index) {
        if (plan.deadline.Passed()) {
            ++report.Count(kFigureNotRun);
            continue;
        }
        const bool hungAbove = index % 2 == 0;  // created last, the hung window is scanned first
        const std::wstring hung = UniqueRunName(L"Hung");
        const std::wstring match = UniqueRunName(L"Comes to match");
        const std::wstring fixtureReport = directory + L"\\" + UniqueRunName(L"hung") + L".txt";
        std::vector<std::wstring> fixture = {L"report=" + fixtureReport};
        if (!hungAbove) fixture.push_back(L"hangwindow=" + hung);
        for (const std::wstring& argument : {L"window=" + UniqueRunName(L"Not yet"),
                                             L"title-after=" + std::to_wstring(kTitleChangeMs) + L":" + match}) {
            fixture.push_back(argument);
        }
        if (hungAbove) fixture.push_back(L"hangwindow=" + hung);

        RunCase scenario;
        scenario.label = hungAbove ? "hung window above the matching one" : "hung window below the matching one";
        // The hung window keeps the target alive after the close request, so
        // the budget runs out during the grace period.
        scenario.expectedCode = 5;
        scenario.timeoutSeconds = 10;
        scenario.options = Join(FixtureOptions(FixturePath(), fixture),
                                {L"--regex=" + Quoted(match), L"--closeonmatch=on",
                                 L"--frequency=" + std::to_wstring(kHungScanPeriodMs / 1000), L"--timeout=10"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(match);

        WatchedRun run(scenario);
        DWORD startedTick = 0, closedTick = 0;
        const std::string closeLine = "close " + WideToUtf8(match);
        while (!run.Ended() && closedTick == 0) {
            run.Poll();
            const std::vector<std::string> lines = ReadLines(fixtureReport);
            const DWORD now = GetTickCount();
            for (const std::string& line : lines) {
                if (startedTick == 0 && line.rfind("started ", 0) == 0) startedTick = now;
                if (line == closeLine) closedTick = now;
            }
            Sleep(10);
        }
        ProcessResult result = run.Finish();
        PendingTreeCheck check = JudgeRun(scenario, result, report, run.Times());
        WaitUntil([&] { return TreeHasEnded(check.ids, check.ended); }, kTreeEndWaitMs, 50);
        SettleTreeCheck(check, report, true);

        const DWORD allowedMs = 2 * kHungScanPeriodMs + kPollSlackMs;
        if (startedTick == 0 || closedTick == 0) {
            ++report.Count("matches not found within two scan periods");
            report.Problem(scenario.label + ": the match was never found");
            continue;
        }
        const LONG delay = static_cast<LONG>(closedTick - startedTick) - static_cast<LONG>(kTitleChangeMs);
        long long& largest = report.Measure("largest delay from the title change to the close request (ms)");
        largest = std::max<long long>(largest, delay);
        if (delay > static_cast<LONG>(allowedMs)) {
            ++report.Count("matches not found within two scan periods");
            report.Problem(scenario.label + ": the match came " + std::to_string(delay) + " ms after the title change");
        }
    }
    return report;
}

// ---- bad environment ---------------------------------------------------------

namespace {

const char kFigureCases[] = "cases";
const char kFigureWrongCase[] = "cases with a wrong exit code or message";

// The fatal report of VerifyOrDie for `condition`: its two lines, once, with
// nothing after them but verbose lines of other threads.
bool HasFatalReport(const std::string& standardError, const std::string& condition)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = standardError.find("\r\n"); at != std::string::npos; at = standardError.find("\r\n", start)) {
        lines.push_back(standardError.substr(start, at - start));
        start = at + 2;
    }
    if (start != standardError.size()) return false;  // a line without its end
    int found = 0;
    std::size_t position = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string head = "Terminating program on line ";
        if (line.rfind(head, 0) == 0) {
            std::size_t digits = head.size();
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            if (digits == head.size() || line.substr(digits) != ": condition " + condition) return false;
            ++found;
            position = index;
        } else if (line.rfind("Report @ ", 0) == 0 && (found == 0 || index != position + 1)) {
            return false;
        }
    }
    if (found != 1 || position + 1 >= lines.size() || lines[position + 1] != kReportAddressLine) return false;
    for (std::size_t index = position + 2; index < lines.size(); ++index) {
        if (!lines[index].empty() && lines[index].rfind("verbose: ", 0) != 0) return false;
    }
    return true;
}

std::size_t CountOccurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class EnvironmentCases {
public:
    EnvironmentCases(SectionReport& report, std::wstring directory)
        : report_(report), directory_(std::move(directory))
    {
    }

    // The snapshot path cannot be written: exit 1 with the fatal report, the
    // file as it was. A path that can never work is refused at the start
    // ("Snapshot Path"); a read-only file when the snapshot is due
    // ("CreateFile"), a file held open when it would be replaced
    // ("MoveFileEx"). Each case takes its snapshot at another ending: a
    // match, a timeout, a crash.
    void UnwritableSnapshot()
    {
        {
            const std::wstring path = directory_ + L"\\no such directory\\shot.bmp";
            RunCase scenario = SnapshotScenario("snapshot in a missing directory", SnapshotAt::Match, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "Snapshot Path"), "no Snapshot Path report");
            Expect(scenario.label, !FileExists(path), "the snapshot was written");
        }
        {
            // A directory cannot be opened as a file, on any platform.
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"a directory") + L".bmp";
            CreateDirectoryW(path.c_str(), nullptr);
            RunCase scenario = SnapshotScenario("snapshot path that names a directory", SnapshotAt::Timeout, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "Snapshot Path"), "no Snapshot Path report");
            RemoveDirectoryW(path.c_str());
        }
        {
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"read-only") + L".bmp";
            const std::string before = "not a snapshot";
            WriteFileBytes(path, before);
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
            // The tool asks for the attribute itself, so Wine run by root
            // refuses as Windows does.
            RunCase scenario = SnapshotScenario("snapshot on a read-only file", SnapshotAt::Timeout, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "CreateFile"), "no CreateFile report");
            Expect(scenario.label, ReadFileBytes(path) == before, "the read-only file changed");
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
        {
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"held open") + L".bmp";
            const std::string before = "held open without sharing";
            WriteFileBytes(path, before);
            HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            RunCase scenario = SnapshotScenario("snapshot on a file held open elsewhere", SnapshotAt::Crash, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, held != INVALID_HANDLE_VALUE, "the suite could not hold the file");
            Expect(scenario.label, HasFatalReport(result.standardError, "MoveFileEx"), "no MoveFileEx report");
            if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
            Expect(scenario.label, ReadFileBytes(path) == before, "the held file changed");
            DeleteFileW(path.c_str());
        }
    }

    // A program path with spaces and non-ASCII characters: the run works.
    void OddProgramPath()
    {
        const std::wstring folder = directory_ + L"\\dir with spaces \u0422\u0451";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring copy = CopyOfFixture(folder, L"qv fixture \u4E2D\u00E9.exe");
        Expect("odd program path", !copy.empty(), "the fixture could not be copied");
        if (copy.empty()) return;
        const std::wstring title = UniqueRunName(L"Odd path");
        const std::wstring fixtureReport = directory_ + L"\\" + UniqueRunName(L"odd") + L".txt";
        RunCase scenario;
        scenario.label = "program path with spaces and non-ASCII characters";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(copy, {L"window=" + title, L"report=" + fixtureReport}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(title);
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        Expect(scenario.label, result.standardError.find(WideToUtf8(L"\"" + copy + L"\"")) != std::string::npos,
               "the path did not reach the interpreter intact");
        DeleteFileW(copy.c_str());
    }

    // A directory as the program: the interpreter cannot run it and the tree
    // ends before any match, so the run closes early with 7.
    void DirectoryAsProgram()
    {
        RunCase scenario;
        scenario.label = "a directory as the program";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 30;
        scenario.options = {L"--program=" + directory_, L"--regex=never matches this", L"--timeout=30"};
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        Expect(scenario.label, TreeProcessIds(result.standardError).size() >= 3, "the interpreters were not seen");
    }

    // Nearly two hundred live processes at once: every one is registered and
    // watched, and the run ends with 7 once all of them have ended by
    // themselves, leaving nothing. (The registry's capacity itself is tested
    // with entries of the probe's own: a tree past it is too heavy here.)
    void HundredsOfLiveProcesses()
    {
        const std::wstring folder = MakeTestDirectory(L"limit");
        // Every process reports its id to the file "q" of the working
        // directory that they all share; the short name and the count keep
        // the command under the interpreter's 8191 characters.
        constexpr int kChildren = 180;
        std::vector<std::wstring> fixture = {L"report=q", L"exit-after=60000:0"};
        for (int child = 0; child < kChildren; ++child) {
            for (const wchar_t* argument : {L"spawn", L"report=q", L"exit-after=60000:0", L"end"}) {
                fixture.push_back(argument);
            }
        }
        wchar_t saved[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, saved);
        SetCurrentDirectoryW(folder.c_str());
        ++report_.Measure(kFigureCases);
        RunCase scenario;
        scenario.label = "180 processes at once";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 240;
        scenario.options = Join(FixtureOptions(FixturePath(), fixture), {L"--regex=never matches this", L"--timeout=240"});
        CapturedRun run(CommandLineOf(scenario));
        ProcessResult result = run.Finish(RunLimitMs(scenario));
        SetCurrentDirectoryW(saved);
        PendingTreeCheck check = JudgeRun(scenario, result, report_);
        std::vector<DWORD> started;
        for (const std::string& line : ReadLines(folder + L"\\q")) {
            if (line.rfind("started ", 0) == 0) started.push_back(std::strtoul(line.c_str() + 8, nullptr, 10));
        }
        check.ids.insert(check.ids.end(), started.begin(), started.end());
        WaitUntil([&] { return TreeHasEnded(check.ids, check.ended); }, kEventWaitMs, 100);
        SettleTreeCheck(check, report_, true);
        // The target ends itself after 60 s, whether or not it has started
        // every child by then; every process that did start was watched.
        const std::vector<DWORD> registered = TreeProcessIds(result.standardError);
        std::size_t unregistered = 0;
        for (DWORD id : started) {
            if (std::find(registered.begin(), registered.end(), id) == registered.end()) ++unregistered;
        }
        Expect(scenario.label, unregistered == 0, "a started process was never registered");
        // How many start within the target's minute depends on the machine's load.
        report_.Note("180 processes at once: " + std::to_string(started.size()) +
                     " started within the target's minute, every one registered");
        Expect(scenario.label, result.standardError.find("Report @") == std::string::npos, "a fatal report");
    }

    // Thousands of debug strings and first-chance exceptions: every one is
    // seen and passed on, and the run ends normally.
    void DebugEventFlood()
    {
        constexpr int kEach = 20000;
        const std::wstring title = UniqueRunName(L"After the flood");
        const std::wstring fixtureReport = directory_ + L"\\" + UniqueRunName(L"flood") + L".txt";
        RunCase scenario;
        scenario.label = "OutputDebugString and first-chance exception flood";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 120;
        const std::vector<std::wstring> target = {L"odsflood=" + std::to_wstring(kEach),
                                                  L"exceptions=" + std::to_wstring(kEach), L"window=" + title,
                                                  L"report=" + fixtureReport};
        scenario.options = Join(FixtureOptions(FixturePath(), target),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1",
                                 L"--timeout=120"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(title);
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        const std::size_t strings = CountOccurrences(result.standardError, "verbose: OUTPUT_DEBUG_STRING_EVENT - ");
        const std::size_t exceptions = CountOccurrences(
            result.standardError, "verbose: EXCEPTION_(0xe0000001) (unrecognized, passing through)\r\n");
        Expect(scenario.label, strings == kEach, "saw " + std::to_string(strings) + " debug strings");
        Expect(scenario.label, exceptions == kEach, "saw " + std::to_string(exceptions) + " exceptions");
    }

private:
    enum class SnapshotAt { Match, Timeout, Crash };

    // A run that ends with 1 because its snapshot cannot be written to `path`.
    RunCase SnapshotScenario(const std::string& label, SnapshotAt when, const std::wstring& path)
    {
        const std::wstring title = UniqueRunName(L"Snapshot");
        std::vector<std::wstring> target = {L"window=" + title};
        std::vector<std::wstring> options;
        switch (when) {
        case SnapshotAt::Match:
            options = {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30",
                       L"--regexsnapshot=" + path};
            break;
        case SnapshotAt::Timeout:
            options = {L"--regex=never matches this", L"--timeout=2", L"--timeoutsnapshot=" + path};
            break;
        case SnapshotAt::Crash:
            target.push_back(L"crash-after=300");
            options = {L"--regex=never matches this", L"--timeout=30", L"--crashsnapshot=" + path};
            break;
        }
        return FatalScenario(label, Join(FixtureOptions(FixturePath(), target), options));
    }

    RunCase FatalScenario(const std::string& label, std::vector<std::wstring> options)
    {
        ++report_.Measure(kFigureCases);
        RunCase scenario;
        scenario.label = label;
        scenario.expectedCode = 1;
        scenario.options = std::move(options);
        for (const std::wstring& option : scenario.options) {
            if (option.rfind(L"--timeout=", 0) != 0) continue;
            scenario.timeoutSeconds = std::wcstoul(option.c_str() + 10, nullptr, 10);
        }
        return scenario;
    }

    void Expect(const std::string& label, bool holds, const std::string& otherwise)
    {
        if (holds) return;
        ++report_.Count(kFigureWrongCase);
        report_.Problem(label + ": " + otherwise);
    }

    SectionReport& report_;
    std::wstring directory_;
};

}  // namespace

SectionReport MeasureBadEnvironment(const EnvironmentPlan& plan)
{
    SectionReport report("bad environment");
    report.Measure(kFigureCases);
    report.Count(kFigureWrongCase);
    DeclareRunFigures(report);
    EnvironmentCases cases(report, MakeTestDirectory(L"environment"));
    for (int repeat = 0; repeat < plan.repeats; ++repeat) {
        if (plan.deadline.Passed()) {
            ++report.Count(kFigureNotRun);
            break;
        }
        cases.UnwritableSnapshot();
        cases.OddProgramPath();
        cases.DirectoryAsProgram();
        cases.HundredsOfLiveProcesses();
        cases.DebugEventFlood();
    }
    return report;
}
