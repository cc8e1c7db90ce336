#include "debugger/debug_loop.h"

#include "capture/desktop_snapshot.h"
#include "debugger/abort_trap.h"
#include "debugger/crash_dump.h"
#include "debugger/crash_site.h"
#include "debugger/debug_event_handles.h"
#include "debugger/exception_rules.h"
#include "debugger/process_monitor.h"
#include "debugger/process_snapshot.h"
#include "debugger/process_registry.h"
#include "debugger/process_tree_end.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "outcome/run_outcome.h"
#include "platform/deadline.h"
#include "platform/start_refusal.h"
#include "platform/sync_objects.h"
#include "platform/unique_handle.h"
#include "record/run_record.h"

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD kHeldThreadPollMs = 1000;
// The loop looks at least this often for the run's end and for a tree end
// that waits on a child on its way in.
constexpr DWORD kEndPollMs = 100;
// How long a stopping loop goes on continuing the exits of an ended tree.
constexpr DWORD kDrainMs = 2000;
// While it does, how often it looks whether anything of the tree still lives.
constexpr DWORD kTreeLookMs = 5;

unsigned HandleValue(HANDLE handle)
{
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(handle));
}

struct DebugLoopState {
    DebugLoopParams& params;
    UniqueHandle heldThread;
    // Once a held thread has been let go, nothing is held again in this run.
    bool released = false;
    // When the hold last looked whether the other instance still runs.
    DWORD otherInstanceLookedAt = 0;
    DebugEventHandles eventHandles;
    // Debuggees whose start has been seen and whose exit has not, by id: Wine
    // reports the exit of a start it refused (a child that died before it
    // ran) with no start before it, and a count would take that exit from a
    // debuggee that still runs.
    std::vector<DWORD> liveDebuggees;
    bool anyDebuggee = false;
    // The command interpreter that the nested executive starts.
    DWORD interpreterId = 0;
    // The loader breakpoints each live debuggee has passed.
    std::vector<std::pair<DWORD, LoaderBreakpoints>> loaderBreakpoints;
    AbortTraps abortTraps;
};

LoaderBreakpoints& LoaderBreakpointsOf(DebugLoopState& state, DWORD processId)
{
    for (auto& entry : state.loaderBreakpoints) {
        if (entry.first == processId) return entry.second;
    }
    state.loaderBreakpoints.emplace_back(processId, LoaderBreakpoints());
    return state.loaderBreakpoints.back().second;
}

void ForgetLoaderBreakpoints(DebugLoopState& state, DWORD processId)
{
    auto& entries = state.loaderBreakpoints;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].first != processId) continue;
        entries[index] = entries.back();
        entries.pop_back();
        return;
    }
}

// Once every debuggee has exited no debug event can come: the loop then waits
// for its stop instead, so that the end does not wait out a poll.
bool NoDebuggeeLeft(const DebugLoopState& state)
{
    return state.anyDebuggee && state.liveDebuggees.empty();
}

void CountDebuggees(DebugLoopState& state, const DEBUG_EVENT& event)
{
    std::vector<DWORD>& live = state.liveDebuggees;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        live.push_back(event.dwProcessId);
        state.anyDebuggee = true;
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
        const auto found = std::find(live.begin(), live.end(), event.dwProcessId);
        if (found == live.end()) {
            VerboseLog(L"Process id 0x%x exited without a start seen: a start the system refused", event.dwProcessId);
            return;
        }
        *found = live.back();
        live.pop_back();
    }
}

// The new process's parent and image, for the run's record.
void RecordStartedProcess(HANDLE process, DWORD processId)
{
    if (!RunRecordOn()) return;
    RecordProcessStart(processId, ParentProcessIdOf(process), ProcessImagePath(process));
}

// Who owns what an event hands over: the file handles of CREATE_PROCESS and
// LOAD_DLL are the debugger's to close; the process and thread handles of
// CREATE_PROCESS are closed by the system when their exit is continued (Wine
// leaves them open: debug_event_handles closes them there), so the registry
// keeps a duplicate of its own.
DWORD HandleCreateProcess(DebugLoopState& state, const CREATE_PROCESS_DEBUG_INFO& info, const DEBUG_EVENT& event)
{
    SetLastError(0);
    DWORD processId = GetProcessId(info.hProcess);
    DWORD error = GetLastError();
    if (error != 0) ReportErrorAndExit(L"GetProcessId", error);
    VerboseLog(L"CREATE_PROCESS_DEBUG_EVENT - P: 0x%x - T: 0x%x", processId, event.dwThreadId);
    RecordStartedProcess(info.hProcess, processId);
    const ChainRole role = NextChainRole();
    if (role == ChainRole::FirstInterpreter) state.interpreterId = processId;
    if (role == ChainRole::Target) {
        // Told before the registration, which the tree's end waits for: its
        // exit code is there for the line that tells the end.
        HANDLE target = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &target,
                            SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0)) {
            RecordTargetProcess(target);
        }
        RecordTargetProcessId(processId);
    }
    RegisterProcess(info.hProcess, processId);
    if (info.hFile != nullptr) CheckWin32(L"CloseHandle", CloseHandle(info.hFile));
    return DBG_CONTINUE;
}

DWORD HandleLoadDll(DebugLoopState& state, const LOAD_DLL_DEBUG_INFO& info, DWORD processId)
{
    if (info.hFile != nullptr) CheckWin32(L"CloseHandle", CloseHandle(info.hFile));
    const auto process = state.eventHandles.processes.find(processId);
    if (process != state.eventHandles.processes.end()) {
        PlantAbortTrap(state.abortTraps, process->second.process, processId, info.lpBaseOfDll);
    }
    return DBG_CONTINUE;
}

void HoldForOtherInstance(DebugLoopState& state, const DEBUG_EVENT& event)
{
    if (!state.params.settings->defer || state.released || state.heldThread) return;
    if (!FindOtherInstance(state.params.otherImagePath, event.dwProcessId)) return;
    CheckWin32(L"SetEvent", SetEvent(state.params.deferEvent));
    VerboseLog(L"About to suspend thread id 0x%x", event.dwThreadId);
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, event.dwThreadId));
    CheckWin32(L"OpenThread", thread.valid());
    CheckWin32(L"Suspend Thread", SuspendThread(thread.get()) != static_cast<DWORD>(-1));
    state.heldThread = std::move(thread);
    state.otherInstanceLookedAt = GetTickCount();
}

// Once the run is decided the loop only waits for the supervisor to have
// ended the tree; leaving earlier would end the debuggees by this thread's
// exit, a second way of ending the tree.
void AwaitStop(const DebugLoopParams& params)
{
    WaitSignalled(params.stopEvent, INFINITE);
}

bool StopRequested(const DebugLoopParams& params)
{
    return WaitSignalled(params.stopEvent, 0);
}

// What the loop does with an event once it is handled.
struct EventOutcome {
    DWORD continueStatus = DBG_CONTINUE;
    // The event is a crash: it is not continued, and the run ends.
    bool crashed = false;
};

// The dump of the crash, while the faulting process is stopped at the fault;
// empty on success, else why it could not be written.
std::wstring WriteDumpOfCrash(const std::wstring& dumpPath, const DEBUG_EVENT& event)
{
    RecordFileBegun(L"crashdump", dumpPath);
    const std::wstring failure = WriteCrashDump(dumpPath, event);
    if (failure.empty()) {
        RecordFileWritten(dumpPath);
    } else {
        RecordFileFailed(dumpPath, failure);
    }
    return failure;
}

// Whether the exception is the debugger's own breakpoint on the C runtime's
// abort(): the program is dying.
bool IsAbortCall(const DebugLoopState& state, const DEBUG_EVENT& event)
{
    const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_BREAKPOINT && record.ExceptionCode != kStatusWx86Breakpoint) return false;
    return IsAbortTrap(state.abortTraps, event.dwProcessId, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
}

// The crash's site is read, and its dump written, before the tree is ended,
// while the process is stopped at the fault.
void RecordCrash(const DebugLoopState& state, const DEBUG_EVENT& event, bool abortCall)
{
    CrashSite site = DescribeCrash(event);
    if (abortCall) {
        site.code = kStatusFatalAppExit;
        site.codeName = L"abort() called";
    }
    const std::wstring& dumpPath = state.params.settings->crashdump;
    if (!dumpPath.empty()) site.dumpFailure = WriteDumpOfCrash(dumpPath, event);
    RecordCrashSite(site);
}

EventOutcome HandleException(DebugLoopState& state, const DEBUG_EVENT& event)
{
    const EXCEPTION_DEBUG_INFO& exception = event.u.Exception;
    const DWORD code = exception.ExceptionRecord.ExceptionCode;
    if (IsAbortCall(state, event)) {
        VerboseLog(L"EXCEPTION_(0x%x) at the C runtime's abort(): a crash", code);
        RecordCrash(state, event, true);
        return EventOutcome{DBG_CONTINUE, true};
    }
    const ExceptionDecision decision = DecideException(exception, LoaderBreakpointsOf(state, event.dwProcessId),
                                                       state.params.settings->handledfaults);
    if (exception.dwFirstChance == 0) {
        VerboseLog(L"EXCEPTION_(0x%x) at its last chance, unhandled: a crash", code);
    } else {
        LogException(code);
        const ExceptionRule rule = ExceptionKindOf(code).rule;
        if (rule == ExceptionRule::Breakpoint && !decision.loaderBreakpoint) {
            VerboseLog(L"The program's own breakpoint: passed to the program");
        } else if (rule == ExceptionRule::CrashAtFirstChance && !decision.crash) {
            VerboseLog(L"Only faults nothing handles count: passed to the program");
        }
    }
    if (decision.loaderBreakpoint) HoldForOtherInstance(state, event);
    if (!decision.crash) return EventOutcome{decision.continueStatus, false};
    RecordCrash(state, event, false);
    return EventOutcome{decision.continueStatus, true};
}

EventOutcome HandleEvent(DebugLoopState& state, const DEBUG_EVENT& event)
{
    switch (event.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT:
        return HandleException(state, event);
    case CREATE_THREAD_DEBUG_EVENT:
        VerboseLog(L"CREATE_THREAD_DEBUG_EVENT - H: 0x%x - P: 0x%x", HandleValue(event.u.CreateThread.hThread),
                   event.dwProcessId);
        return EventOutcome{DBG_CONTINUE};
    case CREATE_PROCESS_DEBUG_EVENT: {
        const DWORD status = HandleCreateProcess(state, event.u.CreateProcessInfo, event);
        if (state.params.treeGrewEvent != nullptr) {
            CheckWin32(L"SetEvent", SetEvent(state.params.treeGrewEvent));
        }
        return EventOutcome{status};
    }
    case EXIT_THREAD_DEBUG_EVENT:
        VerboseLog(L"EXIT_THREAD_DEBUG_EVENT");
        return EventOutcome{DBG_CONTINUE};
    case EXIT_PROCESS_DEBUG_EVENT:
        VerboseLog(L"EXIT_PROCESS_DEBUG_EVENT - ExitCode: 0x%x", event.u.ExitProcess.dwExitCode);
        ForgetLoaderBreakpoints(state, event.dwProcessId);
        ForgetAbortTraps(state.abortTraps, event.dwProcessId);
        RecordProcessExit(event.dwProcessId, event.u.ExitProcess.dwExitCode);
        if (event.dwProcessId == state.interpreterId) RecordInterpreterExit(event.u.ExitProcess.dwExitCode);
        return EventOutcome{DBG_CONTINUE};
    case LOAD_DLL_DEBUG_EVENT:
        return EventOutcome{HandleLoadDll(state, event.u.LoadDll, event.dwProcessId)};
    case UNLOAD_DLL_DEBUG_EVENT:
        return EventOutcome{DBG_CONTINUE};
    case OUTPUT_DEBUG_STRING_EVENT:
        VerboseLog(L"OUTPUT_DEBUG_STRING_EVENT - string at %p", static_cast<void*>(event.u.DebugString.lpDebugStringData));
        return EventOutcome{DBG_EXCEPTION_NOT_HANDLED};
    case RIP_EVENT:
        VerboseLog(L"RIP_EVENT");
        return EventOutcome{DBG_CONTINUE};
    default:
        return EventOutcome{DBG_CONTINUE};
    }
}

void ReleaseHeldThread(DebugLoopState& state)
{
    VerboseLog(L"Resuming thread handle 0x%x", HandleValue(state.heldThread.get()));
    CheckWin32(L"ResumeThread", ResumeThread(state.heldThread.get()) != static_cast<DWORD>(-1));
    CheckWin32(L"CloseHandle", CloseHandle(state.heldThread.release()));
    state.released = true;
}

// While a thread is held and nobody has answered: once the other instance
// has ended, let the held thread go as a Retry would, and have the dialog
// closed. An unattended run has nobody to press Retry.
void CheckOtherInstanceGone(DebugLoopState& state)
{
    const DWORD now = GetTickCount();
    if (now - state.otherInstanceLookedAt < kHeldThreadPollMs) return;
    state.otherInstanceLookedAt = now;
    std::wstring scratch;
    if (FindOtherInstance(scratch, 0)) return;
    VerboseLog(L"The other instance has ended: the hold lets go");
    ReleaseHeldThread(state);
    CheckWin32(L"SetEvent", SetEvent(state.params.holdReleasedEvent));
}

// While a thread is held: let it go on Retry once no other instance runs.
void CheckRetry(DebugLoopState& state)
{
    if (!WaitSignalled(state.params.retryEvent, 0)) return;
    CheckWin32(L"ResetEvent", ResetEvent(state.params.retryEvent));
    std::wstring scratch;
    if (FindOtherInstance(scratch, 0)) {
        VerboseLog(L"Retry failed, show message box again.");
        CheckWin32(L"SetEvent", SetEvent(state.params.deferEvent));
        return;
    }
    ReleaseHeldThread(state);
}

// The nested executive, started with the whole tree debugged, in the run's
// job before it can start anything: its descendants then are too.
void LaunchNestedExecutive(const DebugLoopParams& params)
{
    STARTUPINFOW startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    PROCESS_INFORMATION started = {};
    const DWORD error = RetryRefusedStart(
        [&](DWORD& failure) {
            // CreateProcessW may write into the command line it is given.
            std::vector<wchar_t> commandLine(params.commandLine.begin(), params.commandLine.end());
            commandLine.push_back(L'\0');
            if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, params.settings->shutdownevent == 0,
                               DEBUG_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startupInfo, &started)) {
                return true;
            }
            failure = GetLastError();
            return false;
        },
        [] { VerboseLog(L"CreateProcess of the nested executive refused for a moment: trying again"); });
    SetLastError(error);
    CheckWin32(L"CreateProcess", error == 0);
    VerifyOrDie(L"Thread or process was null.", started.hProcess != nullptr && started.hThread != nullptr);
    UniqueHandle nestedProcess(started.hProcess);
    UniqueHandle nestedThread(started.hThread);
    PlaceInRunJob(nestedProcess.get());
    CheckWin32(L"ResumeThread", ResumeThread(nestedThread.get()) != static_cast<DWORD>(-1));
    VerboseLog(L"CreateProcess(%ls) - Id = %d\n", params.commandLine.c_str(), started.dwProcessId);
}

// The timeout, spent by the clock, the handling of every event included: a
// flood of events must not stretch it.
struct TimeoutBudget {
    Deadline deadline;
    // False for a run without a limit, and once the budget is spent.
    bool counting = false;
};

TimeoutBudget StartTimeoutBudget(const ProgramOptions& settings)
{
    const Deadline deadline = DeadlineAfter(settings.timeout == 0 ? INFINITE : settings.timeout * 1000u);
    return TimeoutBudget{deadline, deadline.spanMs != INFINITE};
}

// What the loop may wait for the budget's sake.
DWORD BudgetWaitMs(const TimeoutBudget& budget)
{
    return budget.counting ? RemainingMs(budget.deadline) : INFINITE;
}

// The decided ending's snapshot (a timeout's, a crash's), taken by this
// thread, which decided it, before the run's end begins.
void TakeEndingSnapshot()
{
    const EndingSnapshot snapshot = DecidedEndingSnapshot();
    if (!snapshot.path.empty()) {
        RecordFileBegun(snapshot.option, snapshot.path);
        WriteDesktopSnapshot(snapshot.path);
        RecordFileWritten(snapshot.path);
    }
    ReleaseRunDecision();
}

// Reports the timeout once the budget is spent, whatever else has been
// decided; the budget counts no further then.
void SpendTimeoutBudget(TimeoutBudget& budget)
{
    if (!budget.counting || !DeadlinePassed(budget.deadline)) return;
    budget.counting = false;
    if (ReportRunEnding(RunEnding::Timeout)) TakeEndingSnapshot();
}

// Where the loop stands with the supervisor's stop. Once the stop is asked
// for, the tree has been ended: the loop goes on continuing its debuggees'
// exits, which on Windows each wait for their debugger, until none is left.
// Without the job (whose end ends every process of the tree), after a turn
// without an event, or past a bound, it stops at once, and this thread's end
// ends what is left.
struct LoopStop {
    bool drainOnStop = false;
    bool stopping = false;
    bool quietSinceStop = false;
    Deadline drain;
    // While events stream in, the stop is looked at once per tick of the
    // clock rather than at every event (on Wine each look is a server call);
    // after a turn without an event it is looked at every time.
    DWORD stopLookedAt = 0;
    bool lastTurnIdle = true;
    // Once stopping, when the loop last looked whether the tree still lives.
    DWORD treeLookedAt = 0;
};

// Whether what the run's end reads from the chain's exit events has come:
// the target's code comes from its own handle, but the interpreter's, which
// is a batch program's own, only from its exit event.
bool ChainExitsTold(const DebugLoopState& state)
{
    DWORD exitCode = 0;
    return state.interpreterId == 0 || InterpreterExitCode(exitCode) || CopyRunChain().target != 0;
}

// True when the loop is to end now; `drained` then tells whether every
// debuggee's exit was continued, or nothing of the tree lives to wait for it.
bool LoopStopsNow(LoopStop& stop, const DebugLoopState& state, bool& drained)
{
    const DWORD now = GetTickCount();
    if (!stop.stopping && (stop.lastTurnIdle || now != stop.stopLookedAt)) {
        stop.stopLookedAt = now;
        if (StopRequested(state.params)) {
            stop.stopping = true;
            stop.drain = DeadlineAfter(kDrainMs);
            if (!stop.drainOnStop) return true;
        }
    }
    if (!stop.stopping) return false;
    drained = NoDebuggeeLeft(state);
    if (drained || stop.quietSinceStop || DeadlinePassed(stop.drain)) return true;
    // Wine tells a debuggee's exit after its process has ended, and a wide
    // tree's exits queue up behind the loop: once nothing of the tree lives,
    // those still to come hold no process, and this thread's end lets go of
    // them: the loop is as good as drained. A run record wants each exit's
    // code from its event, and a verbose log each exit's line, so they wait
    // for them all. On Windows a process whose exit waits for its debugger
    // still lives, and every exit is continued as before.
    if (now - stop.treeLookedAt < kTreeLookMs || RunRecordOn() || state.params.settings->verbose ||
        !ChainExitsTold(state)) {
        return false;
    }
    stop.treeLookedAt = now;
    drained = NothingOfTreeAlive();
    return drained;
}

// The next debug event, or false after a wait without one. Once no debuggee
// is left no event can come: the wait is then for the stop.
bool NextDebugEvent(const DebugLoopState& state, const LoopStop& stop, DWORD remainingMs, DEBUG_EVENT& event)
{
    DWORD waitMs = state.heldThread ? kHeldThreadPollMs : remainingMs;
    if (waitMs > kEndPollMs || stop.stopping) waitMs = kEndPollMs;
    if (NoDebuggeeLeft(state)) {
        WaitSignalled(state.params.stopEvent, waitMs);
        return false;
    }
    if (WaitForDebugEvent(&event, waitMs)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_SEM_TIMEOUT) ReportErrorAndExit(L"WaitForDebugEvent", error);
    return false;
}

}  // namespace

// `drained` tells that the loop stopped with no debuggee left waiting on it.
static DWORD RunDebugLoop(DebugLoopParams& params, bool& drained)
{
    LoadNtQueryInformationProcess();
    VerboseLog(L"Got to DebugLoopMain thread code.");
    LaunchNestedExecutive(params);
    VerboseLog(L"Entering debugger loop...\n");

    DebugLoopState state{params, UniqueHandle(), false, 0, DebugEventHandles(), {}, false, 0, {}, {}};
    TimeoutBudget budget = StartTimeoutBudget(*params.settings);
    LoopStop stop;
    stop.drainOnStop = params.drainedEvent != nullptr && RunJobHoldsTree();
    stop.stopLookedAt = GetTickCount() - 1;
    while (!LoopStopsNow(stop, state, drained)) {
        CheckPendingTreeEnd();
        DEBUG_EVENT event = {};
        const bool received = NextDebugEvent(state, stop, BudgetWaitMs(budget), event);
        if (state.heldThread) CheckRetry(state);
        if (state.heldThread) CheckOtherInstanceGone(state);
        SpendTimeoutBudget(budget);
        stop.lastTurnIdle = !received;
        if (stop.stopping && !received) stop.quietSinceStop = true;
        if (!received) continue;
        const EventOutcome outcome = HandleEvent(state, event);
        if (outcome.crashed) {
            // The faulting debuggee is not continued: it stays stopped at the
            // fault until the tree is ended.
            if (ReportRunEnding(RunEnding::Crash)) {
                TakeEndingSnapshot();
                VerboseLog(L"Child Process Crashed - Quitting");
            }
            AwaitStop(params);
            break;
        }
        CountDebuggees(state, event);
        NoteEventHandles(state.eventHandles, event);
        CheckWin32(L"ContinueDebugEvent",
                   ContinueDebugEvent(event.dwProcessId, event.dwThreadId, outcome.continueStatus));
        ReleaseEventHandles(state.eventHandles, event);
    }
    return static_cast<DWORD>(DecidedRunOutcome());
}

DWORD WINAPI DebugLoopMain(void* parameter)
{
    DebugLoopParams& params = *static_cast<DebugLoopParams*>(parameter);
    bool drained = false;
    const DWORD result =
        WithinCallbackBoundary(L"DebugLoopMain", [&params, &drained] { return RunDebugLoop(params, drained); });
    if (!drained) return result;
    // Nothing is left that waits on this thread: it stays, holding nothing
    // of its own, until the process ends, so that the run's end has no thread's
    // exit to wait for.
    CheckWin32(L"SetEvent", SetEvent(params.drainedEvent));
    for (;;) Sleep(INFINITE);
}
