#pragma once
// Running and judging one supervised run of the real quorvane.exe: what a run
// must show (its exit code, its messages, its files), a run watched while it
// goes, its judgement into a measurement's report, and the later check that
// nothing of its tree is left alive.

#include "run_pieces.h"
#include "section_report.h"
#include "test_support.h"

#include <memory>
#include <string>
#include <vector>

// The figures that every measurement running the tool shows.
inline constexpr char kFigureRuns[] = "runs";
inline constexpr char kFigureWrongCodes[] = "wrong exit codes";
inline constexpr char kFigureOverran[] = "runs that outlived their timeout by more than 4 s";
inline constexpr char kFigureNeverEnded[] = "runs that never ended (ended by the suite)";
inline constexpr char kFigureLeftAlive[] = "tree processes alive afterwards";
inline constexpr char kFigureWrongOutput[] = "runs with a wrong message, log or file";
inline constexpr char kFigureNotRun[] = "planned runs not started for lack of time";
inline constexpr char kFigureLargestOverrun[] = "largest time past the timeout, from the tool's start (ms)";

// How long a finished run's tree may take to end before it counts as left alive.
inline constexpr DWORD kTreeEndWaitMs = 30000;

// The figures of every measurement that runs the tool, shown even when 0.
void DeclareRunFigures(SectionReport& report);

// The "started PID" lines of a fixture's report file.
std::size_t StartedLines(const std::wstring& report);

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
DWORD RunLimitMs(const RunCase& scenario);
// The tool's command line for the case, --verbose=1 added when it is verbose.
std::wstring CommandLineOf(const RunCase& scenario);

// A finished run's tree, checked for leftovers a little later without
// holding up the other runs.
struct PendingTreeCheck {
    std::string label;
    std::vector<DWORD> ids;
    FILETIME ended;
    DWORD deadlineTick;
};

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
    explicit WatchedRun(RunCase scenario);
    ~WatchedRun();
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    const RunCase& scenario() const { return scenario_; }
    DWORD processId() const { return run_->processId(); }
    bool OverLimit() const { return GetTickCount() - startTick_ > RunLimitMs(scenario_); }
    bool Ended() const { return run_->HasExited() || OverLimit(); }
    // Looks for the target's first report line and for the snapshot file.
    void Poll();
    ProcessResult Finish() { return run_->Finish(OverLimit() ? 0 : RunLimitMs(scenario_)); }
    ProcessResult RunToExit();
    RunTimes Times() const;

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
                          const RunTimes& times = RunTimes());
// True when the check is over (the tree has ended or its time is up, or
// `force`); what is still alive then is counted, named and ended.
bool SettleTreeCheck(const PendingTreeCheck& check, SectionReport& report, bool force);
// Waits up to `waitMs` for the tree to end, then settles the check.
void FinishTreeCheck(const PendingTreeCheck& check, SectionReport& report, DWORD waitMs = kTreeEndWaitMs);

// One run from start to judgement, leftovers included.
ProcessResult RunToEnd(const RunCase& scenario, SectionReport& report);

// The text as a pattern anchored at both ends (the run names hold nothing but
// '.' of the pattern grammar, which matches itself too).
std::wstring Quoted(const std::wstring& text);
