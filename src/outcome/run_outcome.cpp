/*
 * Decides once how a run ended and keeps the answer for the threads that ask. KindOf weighs each
 * report against the flags for a title match, a close request and the end of the tree; the rule
 * table then gives the code, and the first report that has one wins an interlocked exchange. The
 * winner stores the ending, and the decided event is set at once or, when a snapshot is due, by a
 * later ReleaseRunDecision. BeginRunOutcome has to run before any report, as it supplies the
 * settings and the events.
 */
#include "outcome/run_outcome.h"

#include "diagnostics/diagnostics.h"
#include "platform/sync_objects.h"
#include "options/program_options.h"
#include "outcome/return_code.h"
#include "platform/unique_handle.h"

#include <string>

namespace {

using EndingKind = DecidedEnding;

// No row below uses -1: their codes are 0, 1, 4 to 8 and the interrupted code. So it can mark both
// an open run and an ending that decides nothing.
constexpr int kUndecidedCode = -1;

struct EndingRule {
    EndingKind kind;
    // The run's return code, or kUndecidedCode when the ending decides nothing.
    int code;
    const wchar_t* name;
    // The snapshot the deciding reporter takes, or null.
    std::wstring ProgramOptions::*snapshot;
};

// Every ending and its code, in one table.
const EndingRule kEndingRules[] = {
    {EndingKind::Crash, Crashed, L"crash", &ProgramOptions::crashsnapshot},
    {EndingKind::Timeout, TimedOut, L"timeout", &ProgramOptions::timeoutsnapshot},
    {EndingKind::TimeoutAfterCloseRequest, ForcedClose, L"timeout after a close request", nullptr},
    {EndingKind::GraceExpired, ForcedClose, L"grace period expired", nullptr},
    {EndingKind::TreeEndedWithMatch, Success, L"tree ended after a match", nullptr},
    {EndingKind::TreeEndedWithoutMatch, ClosedEarly, L"tree ended without a match", nullptr},
    {EndingKind::SearchAllWait, kUndecidedCode, L"tree ended, searchall waits for a match", nullptr},
    {EndingKind::SearchAllMatch, Success, L"match during the searchall wait", nullptr},
    {EndingKind::MatchWhileTreeRuns, kUndecidedCode, L"match", nullptr},
    {EndingKind::DeferCancel, DeferCanceled, L"defer canceled", nullptr},
    {EndingKind::TooManyProcesses, InternalError, L"too many processes", nullptr},
    {EndingKind::Interrupted, kInterruptedExitCode, L"interrupted", nullptr},
};

// A new ending needs a row in kEndingRules, or the search runs through to the check after the
// loop.
const EndingRule& RuleFor(EndingKind kind)
{
    for (const EndingRule& rule : kEndingRules) {
        if (rule.kind == kind) return rule;
    }
    VerifyOrDie(L"Every ending has a rule", 0);
    return kEndingRules[0];
}

struct RunOutcomeState {
    // The run's settings, given at its start; they outlive every reporter.
    const ProgramOptions* settings = nullptr;
    volatile LONG decidedCode = kUndecidedCode;
    // Written by the deciding reporter before decidedEvent is set.
    EndingKind decidedKind = EndingKind::Crash;
    // Plain data without a lock, like the refused counts: it has to be complete before
    // decidedEvent is set, so that a thread woken by the event can read it.
    CrashSite crashSite;
    DWORD refusedAlive = 0;
    DWORD refusedCapacity = 0;
    UniqueHandle targetProcess;
    volatile LONG interpreterExited = 0;
    volatile LONG interpreterExitCode = 0;
    volatile LONG titleMatched = 0;
    volatile LONG closeRequested = 0;
    volatile LONG treeEnded = 0;
    UniqueHandle decidedEvent;
    UniqueHandle closeRequestedEvent;
};

// Lives as long as the process: threads that are still running when the
// supervisor returns may yet ask it.
RunOutcomeState& State()
{
    static RunOutcomeState& state = *new RunOutcomeState;
    return state;
}

// Exchanging 0 for 0 changes nothing and returns the current value, which makes this an atomic
// read.
bool Flag(volatile LONG& flag)
{
    return InterlockedCompareExchange(&flag, 0, 0) != 0;
}

// More than a lookup: TreeEnded and TitleMatch each raise their own flag before they read the
// other's. When both arrive at once, at least one sees the other, so a searchall run cannot get
// two undecided answers and go on waiting for a match it already had.
EndingKind KindOf(RunEnding ending)
{
    RunOutcomeState& state = State();
    switch (ending) {
    case RunEnding::Crash:
        return EndingKind::Crash;
    case RunEnding::Timeout:
        // An earlier close request turns the timeout's code from 4 into 5.
        return Flag(state.closeRequested) ? EndingKind::TimeoutAfterCloseRequest : EndingKind::Timeout;
    case RunEnding::GraceExpired:
        return EndingKind::GraceExpired;
    case RunEnding::TreeEnded:
        InterlockedExchange(&state.treeEnded, 1);
        if (Flag(state.titleMatched)) return EndingKind::TreeEndedWithMatch;
        return state.settings->searchall ? EndingKind::SearchAllWait : EndingKind::TreeEndedWithoutMatch;
    case RunEnding::TitleMatch:
        InterlockedExchange(&state.titleMatched, 1);
        return Flag(state.treeEnded) ? EndingKind::SearchAllMatch : EndingKind::MatchWhileTreeRuns;
    case RunEnding::DeferCancel:
        return EndingKind::DeferCancel;
    case RunEnding::TooManyProcesses:
        return EndingKind::TooManyProcesses;
    case RunEnding::Interrupted:
        return EndingKind::Interrupted;
    }
    return EndingKind::Crash;
}

}  // namespace

void BeginRunOutcome(const ProgramOptions& settings)
{
    RunOutcomeState& state = State();
    state.settings = &settings;
    InterlockedExchange(&state.decidedCode, kUndecidedCode);
    InterlockedExchange(&state.titleMatched, 0);
    InterlockedExchange(&state.closeRequested, 0);
    InterlockedExchange(&state.treeEnded, 0);
    state.targetProcess.reset();
    state.crashSite = CrashSite();
    state.refusedAlive = 0;
    state.refusedCapacity = 0;
    // The exit code needs no reset, since InterpreterExitCode reads it only while this flag is
    // set.
    InterlockedExchange(&state.interpreterExited, 0);
    state.decidedEvent = NewEvent(EventReset::Manual);
    state.closeRequestedEvent = NewEvent(EventReset::Manual);
}

// True only for the caller whose report decided the run. That caller then owes the snapshot, if
// DecidedEndingSnapshot names a path, and the release after it.
bool ReportRunEnding(RunEnding ending)
{
    RunOutcomeState& state = State();
    const EndingRule& rule = RuleFor(KindOf(ending));
    if (rule.code == kUndecidedCode) {
        if (rule.kind == EndingKind::SearchAllWait) {
            VerboseLog(L"Run ending reported: %ls", rule.name);
            // Said, so that a log shows why a run whose program has gone goes on.
            VerboseLog(state.settings->timeout == 0
                           ? L"The tree has ended: searchall waits for a match in any window, with no timeout"
                           : L"The tree has ended: searchall waits for a match in any window, up to the timeout");
        }
        return false;
    }
    // Only the first exchange finds kUndecidedCode. If a crash gets here just before a timeout,
    // the code becomes 6; the timeout's exchange gives back 6, changes nothing and returns false.
    if (InterlockedCompareExchange(&state.decidedCode, rule.code, kUndecidedCode) != kUndecidedCode) return false;
    state.decidedKind = rule.kind;
    VerboseLog(L"Run outcome decided: %d (%ls)", rule.code, rule.name);
    // With a snapshot due, the event stays unset so that waiters do not go on before it is taken;
    // they sleep until the deciding caller calls ReleaseRunDecision.
    if (DecidedEndingSnapshot().path.empty()) ReleaseRunDecision();
    return true;
}

// An empty path means that the ending takes no snapshot or that its option was not given; only in
// the second case is the option's name filled in.
EndingSnapshot DecidedEndingSnapshot()
{
    const RunOutcomeState& state = State();
    const EndingRule& rule = RuleFor(state.decidedKind);
    EndingSnapshot snapshot;
    if (rule.snapshot == nullptr) return snapshot;
    snapshot.option = rule.kind == EndingKind::Crash ? L"crashsnapshot" : L"timeoutsnapshot";
    snapshot.path = state.settings->*rule.snapshot;
    return snapshot;
}

// The event is manual-reset, so it stays set and also lets through threads that start waiting
// later.
void ReleaseRunDecision()
{
    RunOutcomeState& state = State();
    if (state.decidedEvent) CheckWin32(L"SetEvent", SetEvent(state.decidedEvent.get()));
}

bool RunOutcomeDecided()
{
    return InterlockedCompareExchange(&State().decidedCode, kUndecidedCode, kUndecidedCode) != kUndecidedCode;
}

int DecidedRunOutcome()
{
    return static_cast<int>(InterlockedCompareExchange(&State().decidedCode, kUndecidedCode, kUndecidedCode));
}

// Read this after decidedEvent is set: the code is stored before the kind, so RunOutcomeDecided
// can be true a moment too early for it.
DecidedEnding DecidedRunEnding()
{
    return State().decidedKind;
}

void RecordCrashSite(const CrashSite& site)
{
    State().crashSite = site;
}

// The reference leads into the shared state, so a later RecordCrashSite or BeginRunOutcome changes
// what the caller sees.
const CrashSite& RecordedCrashSite()
{
    return State().crashSite;
}

void RecordProcessesRefused(DWORD alive, DWORD capacity)
{
    RunOutcomeState& state = State();
    // The first refusal is the one that decides.
    if (state.refusedAlive != 0) return;
    state.refusedAlive = alive;
    state.refusedCapacity = capacity;
}

DWORD RefusedAliveCount()
{
    return State().refusedAlive;
}

DWORD RefusedCapacity()
{
    return State().refusedCapacity;
}

void RecordTargetProcess(HANDLE process)
{
    State().targetProcess.reset(process);
}

bool TargetExitCode(DWORD& exitCode)
{
    const RunOutcomeState& state = State();
    // The zero wait tests whether the process has ended. GetExitCodeProcess also succeeds for a
    // running one and gives 259 (STILL_ACTIVE), which would pass for a real exit code.
    if (!state.targetProcess || WaitForSingleObject(state.targetProcess.get(), 0) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(state.targetProcess.get(), &exitCode) != 0;
}

void RecordInterpreterExit(DWORD exitCode)
{
    RunOutcomeState& state = State();
    // The code goes in before the flag, so a reader that sees the flag finds the code in place.
    InterlockedExchange(&state.interpreterExitCode, static_cast<LONG>(exitCode));
    InterlockedExchange(&state.interpreterExited, 1);
}

bool InterpreterExitCode(DWORD& exitCode)
{
    RunOutcomeState& state = State();
    if (!Flag(state.interpreterExited)) return false;
    exitCode = static_cast<DWORD>(InterlockedCompareExchange(&state.interpreterExitCode, 0, 0));
    return true;
}

HANDLE RunOutcomeDecidedEvent()
{
    return State().decidedEvent.get();
}

void RecordTitleMatch()
{
    InterlockedExchange(&State().titleMatched, 1);
}

bool TitleMatched()
{
    return Flag(State().titleMatched);
}

void RecordCloseRequest()
{
    RunOutcomeState& state = State();
    // The flag is raised before the event, so a thread woken by the event finds CloseRequested
    // already true.
    InterlockedExchange(&state.closeRequested, 1);
    if (state.closeRequestedEvent) SetEvent(state.closeRequestedEvent.get());
}

bool CloseRequested()
{
    return Flag(State().closeRequested);
}

HANDLE CloseRequestedEvent()
{
    return State().closeRequestedEvent.get();
}
