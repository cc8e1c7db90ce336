#include "app/defer_dialog.h"
#include "app/run_main.h"
#include "debugger/debug_loop.h"
#include "debugger/process_registry.h"
#include "debugger/process_tree_end.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "options/nested_command_line.h"
#include "options/program_options.h"
#include "outcome/ending_line.h"
#include "outcome/return_code.h"
#include "outcome/run_outcome.h"
#include "platform/deadline.h"
#include "platform/sync_objects.h"
#include "platform/unique_handle.h"
#include "record/run_record.h"
#include "report/run_report.h"
#include "titles/title_monitor.h"

#include <string>

namespace {

// How long a window asked to close, and its tree, may take to end.
constexpr DWORD kCloseGraceMs = 10000;
// How long the end waits for each of the run's threads once the tree is
// ended: the debugger thread to stop, the tree's processes and the monitors
// to settle. A thread still busy then (a title search that never finishes,
// say) is left to end with the process, and what it uses is left open for it.
constexpr DWORD kDebuggerStopMs = 10000;
constexpr DWORD kMonitorSettleMs = 10000;
constexpr DWORD kDialogCloseMs = 5000;
// How long the end waits for a scan in flight. Short: a title search with
// catastrophic backtracking must not keep the caller from its result.
constexpr DWORD kTitleMonitorStopMs = 700;
// The longest command line CreateProcess carries, without its final NUL.
constexpr std::size_t kMaxCommandLineChars = 32766;

// Everything one supervisor run owns; never destroyed once the run has
// started: the process's end closes it, once the run's threads are idle or
// have run out of their bounds.
struct SupervisorRun {
    // Inheritable, so that the nested executive can tell that a supervisor
    // started it; nothing waits on it.
    UniqueHandle shutdownEvent;
    UniqueHandle deferEvent;
    UniqueHandle retryEvent;
    UniqueHandle holdReleased;
    UniqueHandle stopDebugLoop;
    UniqueHandle debugLoopDrained;
    // Set by the debugger thread for each new process, read by the title
    // monitor; auto-reset, so that each setting wakes the monitor once.
    UniqueHandle treeGrew;
    WorkGate titleScans;
    TitleMonitorStart titleStart{};
    UniqueHandle titleThread;
    DWORD titleThreadId = 0;
    UniqueHandle debuggerThread;
    // The thread that waits for the outcome and ends the run.
    UniqueHandle mainThread;
    DeferDialog dialog;
    DebugLoopParams params{};
};

// The handle value as eight (or, for a larger value, more) upper-case
// hexadecimal digits, the form the nested executive's parser reads back.
std::wstring HandleValueText(HANDLE handle)
{
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    return digits;
}

// A console control handler takes no context: the one run it ends is here.
HANDLE InterruptedRunMainThread = nullptr;

// The line that tells the ending, as the report carries it: without the
// tool's name and the line end.
std::wstring ReportLineOf(const std::wstring& endingText, int result)
{
    std::wstring line = endingText;
    const std::wstring toolName = L"quorvane: ";
    if (line.compare(0, toolName.size(), toolName) == 0) line.erase(0, toolName.size());
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    if (line.empty() && result == InternalError && RunOutcomeDecided() &&
        DecidedRunEnding() == DecidedEnding::TooManyProcesses) {
        line = L"the program's process tree had more processes alive at once than Quorvane can watch";
    }
    return line;
}

// The run's report, before the line that tells the ending, which stays the
// last; a report that cannot be written is said, and changes no outcome.
void WriteReportOfRun(int result, const std::wstring& endingText)
{
    const ProgramOptions& options = *Settings;
    std::wstring failure;
    if (WriteRunReport(options, result, ReportLineOf(endingText, result), failure)) return;
    WriteText(StandardStream::Error,
              L"quorvane: the report could not be written to " + options.report + L": " + failure + L"\n");
}

// A fatal report ends the process from whichever thread meets it: the tree
// ends with it, and the report still tells what the run saw.
void WriteReportAfterFatal(const std::wstring& reportText)
{
    RecordTreeEndedByRun();
    WriteReportOfRun(InternalError, reportText);
}

// Ctrl+C, Ctrl+Break and the console's close cancel the run: it ends as any
// ending does, on the main thread, with the tree, and exits with the code
// Windows gives a program ended so. For the close, the system ends the
// process once this returns, so it returns only with the process. A main
// thread that is gone (Wine ends it on SIGQUIT) leaves the end to this one.
BOOL WINAPI InterruptRun(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    ReportRunEnding(RunEnding::Interrupted);
    WaitForSingleObject(InterruptedRunMainThread, INFINITE);
    RecordTreeEndedByRun();
    EndProcessTree(static_cast<UINT>(kInterruptedExitCode));
    // The main thread, which would have said why, is gone.
    const std::wstring endingText = RunEndingLine(*Settings, kCloseGraceMs);
    WriteReportOfRun(kInterruptedExitCode, endingText);
    WriteText(StandardStream::Error, endingText);
    ExitProcess(static_cast<UINT>(kInterruptedExitCode));
}

// The interpreter found nothing to run (9009, "not recognized"); a batch
// file, which it runs itself, started no process of its own and ran.
constexpr DWORD kInterpreterNotFound = 9009;

bool ProgramNotStarted()
{
    if (CopyRunChain().target != 0) return false;
    DWORD interpreterExit = 0;
    return !InterpreterExitCode(interpreterExit) || interpreterExit == kInterpreterNotFound;
}

// Waits until the run's outcome is decided, showing the defer dialog for the
// run's own hold and keeping the grace period of a close request meanwhile.
void WaitForOutcome(SupervisorRun& run, const ProgramOptions& options)
{
    Deadline grace;
    bool gracePending = false;
    bool closeSeen = false;
    for (;;) {
        HANDLE handles[5] = {RunOutcomeDecidedEvent()};
        DWORD count = 1;
        DWORD deferIndex = MAXDWORD, releasedIndex = MAXDWORD, dialogIndex = MAXDWORD, closeIndex = MAXDWORD;
        if (options.defer) {
            // The ask before the release: a dialog asked for is up before
            // the release closes it.
            deferIndex = count;
            handles[count++] = run.deferEvent.get();
            releasedIndex = count;
            handles[count++] = run.holdReleased.get();
        }
        if (DeferDialogRunning(run.dialog)) {
            dialogIndex = count;
            handles[count++] = run.dialog.thread.get();
        }
        if (options.closeonmatch && !closeSeen) {
            closeIndex = count;
            handles[count++] = CloseRequestedEvent();
        }
        DWORD waitMs = INFINITE;
        if (gracePending) waitMs = RemainingMs(grace);
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, waitMs);
        if (result == WAIT_OBJECT_0) return;
        if (result == WAIT_TIMEOUT && gracePending) {
            // The window and its tree did not end in time.
            gracePending = false;
            ReportRunEnding(RunEnding::GraceExpired);
            continue;
        }
        const DWORD index = result - WAIT_OBJECT_0;
        if (result < WAIT_OBJECT_0 || index >= count) CheckWin32(L"WaitForMultipleObjects", FALSE);
        if (index == deferIndex) {
            CheckWin32(L"ResetEvent", ResetEvent(run.deferEvent.get()));
            // The hold asks again only after a Retry, when the last dialog is over.
            FinishDeferDialog(run.dialog);
            StartDeferDialog(run.dialog, run.params.otherImagePath, run.retryEvent.get());
        } else if (index == releasedIndex) {
            // The other instance has ended and the hold has let go by itself.
            CheckWin32(L"ResetEvent", ResetEvent(run.holdReleased.get()));
            CloseDeferDialog(run.dialog, kDialogCloseMs);
        } else if (index == dialogIndex) {
            FinishDeferDialog(run.dialog);
        } else if (index == closeIndex) {
            closeSeen = true;
            grace = DeadlineAfter(kCloseGraceMs);
            gracePending = true;
        }
    }
}

// After the decision: end the tree, let the debugger thread continue its
// debuggees' exits, wait for the tree's processes to end, and let the title
// monitor finish a scan in flight (its snapshot and close request) and the
// process monitors their work, and start no other. Threads that have nothing
// left to do are not joined: they stay idle, holding nothing, and end with
// the process, as does the title monitor with its window. A thread still
// busy after its bound is left to end with the process.
void EndRun(SupervisorRun& run, int result)
{
    RecordTreeEndedByRun();
    EndProcessTree(static_cast<UINT>(result));
    CheckWin32(L"SetEvent", SetEvent(run.stopDebugLoop.get()));
    CloseDeferDialog(run.dialog, kDialogCloseMs);
    SetEvent(run.shutdownEvent.get());
    HANDLE debuggerStops[] = {run.debugLoopDrained.get(), run.debuggerThread.get()};
    const DWORD stopped = WaitForMultipleObjects(2, debuggerStops, FALSE, kDebuggerStopMs);
    const bool debuggerStopped = stopped == WAIT_OBJECT_0 || stopped == WAIT_OBJECT_0 + 1;
    if (!CloseWorkGate(run.titleScans, kTitleMonitorStopMs)) {
        VerboseLog(L"Title monitor thread still busy in a scan, left to end with the process");
    }
    // Only a stopped debugger thread registers no more processes.
    if (debuggerStopped) SettleMonitors(kMonitorSettleMs);
    CloseRunJob();
}

// What the run's threads share, made before any of them starts: the events,
// the registry, the outcome and the record, the console handler and the job.
void PrepareRun(SupervisorRun& run, const ProgramOptions& options)
{
    run.deferEvent = NewEvent(EventReset::Manual);
    run.retryEvent = NewEvent(EventReset::Manual);
    run.holdReleased = NewEvent(EventReset::Manual);
    run.stopDebugLoop = NewEvent(EventReset::Manual);
    run.debugLoopDrained = NewEvent(EventReset::Manual);
    run.treeGrew = NewEvent(EventReset::Automatic);
    OpenProcessRegistry();
    BeginRunOutcome(options);
    BeginRunRecord(!options.report.empty());
    if (!options.report.empty()) {
        if (options.verbose) KeepVerboseLogTail(kReportVerboseLines);
        SetFatalReportHook(WriteReportAfterFatal);
    }
    HANDLE mainThread = nullptr;
    CheckWin32(L"DuplicateHandle", DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                                   &mainThread, SYNCHRONIZE, FALSE, 0));
    run.mainThread.reset(mainThread);
    InterruptedRunMainThread = run.mainThread.get();
    CheckWin32(L"SetConsoleCtrlHandler", SetConsoleCtrlHandler(InterruptRun, TRUE));
    if (!CreateRunJob()) VerboseLog(L"No job object for the tree: a detached process may outlive the run");
}

// The debugger thread first, and neither waits for the other: the title
// monitor's first call loads user32 (delay-loaded), which holds the loader
// lock for tens of milliseconds on Wine, and a thread that starts meanwhile
// waits for it. The end waits for the title monitor's queue before it posts
// the stop.
void StartRunThreads(SupervisorRun& run, const ProgramOptions& options, std::wstring commandLine)
{
    run.params = DebugLoopParams{&options, std::move(commandLine), run.deferEvent.get(),
                                 run.retryEvent.get(), run.holdReleased.get(), run.stopDebugLoop.get(),
                                 run.debugLoopDrained.get(), std::wstring(), run.treeGrew.get()};
    run.debuggerThread.reset(CreateThread(nullptr, 0, DebugLoopMain, &run.params, 0, nullptr));
    CheckWin32(L"CreateThread", run.debuggerThread.valid());

    OpenWorkGate(run.titleScans);
    run.titleStart = TitleMonitorStart{&options, GetCommandLineW(), nullptr, &run.titleScans, run.treeGrew.get(),
                                       &CopyRegisteredIds};
    run.titleThread.reset(StartTitleMonitorThread(run.titleStart, run.titleThreadId));
}

}  // namespace

int RunSupervisor()
{
    const ProgramOptions& options = *Settings;
    SupervisorRun& run = *new SupervisorRun;
    run.shutdownEvent = NewEvent(EventReset::Manual, true);
    std::wstring commandLine =
        BuildNestedCommandLine(options) + L" --shutdownevent=" + HandleValueText(run.shutdownEvent.get());
    if (commandLine.size() > kMaxCommandLineChars) {
        WriteText(StandardStream::Error, L"The options make a command line of " +
                                             std::to_wstring(commandLine.size()) +
                                             L" characters for the nested executive, longer than the " +
                                             std::to_wstring(kMaxCommandLineChars) + L" that Windows carries.\n");
        delete &run;
        return BadArguments;
    }
    PrepareRun(run, options);
    StartRunThreads(run, options, std::move(commandLine));

    WaitForOutcome(run, options);
    const int result = DecidedRunOutcome();
    EndRun(run, result);
    VerboseLog(L"Return Code was %d\n", result);
    // After everything else, so that a job's log ends with why.
    const std::wstring endingText = result == ClosedEarly && ProgramNotStarted()
                                        ? L"The program could not be started: " + options.program + L"\n"
                                        : RunEndingLine(options, kCloseGraceMs);
    WriteReportOfRun(result, endingText);
    WriteText(StandardStream::Error, endingText);
    // The process's end closes every handle of the run, ends the idle threads
    // and destroys the title monitor's window; nothing is written through the
    // C runtime's buffers.
    ExitProcess(static_cast<UINT>(result));
}
