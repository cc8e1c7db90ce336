// runtime_probe: runs one piece of the registry, the snapshot or the title
// monitor in a process of its own, for the paths that end the process or
// decide the run's one-shot outcome. The runtime tests start it and read its
// exit code, standard output (lines "key value") and standard error.
//
//   runtime_probe last-exit ending-first|remaining-first [matched]
//       registers a fixture that ends soon and one that stays, in the given
//       order (the first registered stands for the nested executive), waits
//       for the ending one's monitor and reports whether the tree's end was
//       decided; then ends the staying one by hand if the run goes on, and
//       finally ends the tree and settles the monitors as the supervisor does
//   runtime_probe single-exit
//       registers one fixture that ends soon; reports what its removal left
//       and that its watcher, which decided the tree's end, stays
//   runtime_probe decided-first
//       decides the outcome first (as a timeout does), then lets a registered
//       fixture end; reports, once its watcher stays idle, that it left the
//       registry alone
//   runtime_probe groups
//       registers a staying fixture (the nested executive's stand-in) and
//       then more fixtures than two watchers' groups hold; ends those in a
//       mixed order and reports what their endings decided and left
//   runtime_probe capacity
//       registers its own process under one id more than the registry holds;
//       writes the run's ending line to standard error
//   runtime_probe snapshot PATH
//       writes a desktop snapshot to PATH
//   runtime_probe churn-scan
//       runs the title monitor at frequency 0 over a window-churning fixture
//       until the fixture ends, then stops the monitor
//   runtime_probe vanish-on-title-read
//       one scan over two windows of the probe's own, both matching, with
//       close requests on; the first one met destroys itself while the scan
//       reads its title, so the close request to it cannot be posted
//   gate-between-windows
//       one scan, on a thread of its own inside the end's gate, over two
//       windows of the probe's own; the first one met, whose title does not
//       match, has the gate closed while it answers the scan; the second one
//       matches, with close requests on. Reports whether the scan went on to
//       it and whether the close waited for the scan to leave
// Exit code 0 once the mode has run to its end; 2 for a bad command line;
// 3 when something the mode waits for did not happen in time.

#include "platform/project_info.h"
#include "capture/desktop_snapshot.h"
#include "bounded_waits.h"
#include "children_job.h"
#include "debugger/process_monitor.h"
#include "debugger/process_registry.h"
#include "debugger/process_tree_end.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "options/program_options.h"
#include "outcome/ending_line.h"
#include "outcome/run_outcome.h"
#include "test_support.h"
#include "titles/title_monitor.h"
#include "titles/window_check.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

ProgramOptions probeOptions;

void Report(const char* key, unsigned long long value)
{
    std::printf("%s %llu\n", key, value);
    std::fflush(stdout);
}

void CreateRegistryObjects()
{
    OpenProcessRegistry();
    BeginRunOutcome(probeOptions);
}

struct RegistryView {
    LONG count = 0;
    std::vector<DWORD> ids;
};

RegistryView ReadRegistry()
{
    RegistryView view;
    RegistryLock lock;
    view.count = static_cast<LONG>(ProcessRegistry.live.size());
    for (const RegistryEntry& entry : ProcessRegistry.live) view.ids.push_back(entry.processId);
    return view;
}

std::size_t WatcherCount()
{
    RegistryLock lock;
    return ProcessRegistry.watchers.size();
}

LONG ReadCounter(volatile LONG& counter)
{
    return InterlockedCompareExchange(&counter, 0, 0);
}

// Watchers whose work is over stay idle until the process ends.
bool WaitForIdleWatchers(LONG count)
{
    return WaitUntil([count] { return ReadCounter(ProcessRegistry.idleWatchers) >= count; }, kEventWaitMs);
}

// The watchers have dealt with this many endings: removed the entries, and
// decided the tree's end where they did.
bool WaitForEndingsSeen(LONG count, DWORD timeoutMs = kEventWaitMs)
{
    return WaitUntil([count] { return ReadCounter(ProcessRegistry.endingsSeen) >= count; }, timeoutMs);
}

// The fixture that ends by itself a little after it is let go. It is started
// suspended and let go only once every process of the mode is registered, so
// that on a busy machine it cannot end before the others are in the registry.
struct HeldFixture {
    StartedProcess started;
    HANDLE thread = nullptr;
    ~HeldFixture()
    {
        if (thread != nullptr) CloseHandle(thread);
    }
    void LetGo()
    {
        if (thread != nullptr) ResumeThread(thread);
    }
};

void StartEndingFixture(HeldFixture& held)
{
    std::wstring commandLine = JoinCommandLine(FixturePath(), {L"stay", L"exit-after=400:0"});
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info)) {
        return;
    }
    EndWithThisProgram(info.hProcess);
    held.started.process = info.hProcess;
    held.started.processId = info.dwProcessId;
    held.thread = info.hThread;
}

StartedProcess StartStayingFixture()
{
    return StartFixtureProcess({L"stay"});
}

int LastExit(bool endingFirst, bool matched)
{
    probeOptions.verbose = true;
    CreateRegistryObjects();
    if (matched) RecordTitleMatch();
    HeldFixture held;
    StartEndingFixture(held);
    StartedProcess& ending = held.started;
    StartedProcess staying = StartStayingFixture();
    if (!ending.process || !staying.process) return 3;
    Report("ending", ending.processId);
    Report("remaining", staying.processId);
    if (endingFirst) {
        RegisterProcess(ending.process, ending.processId);
        RegisterProcess(staying.process, staying.processId);
    } else {
        RegisterProcess(staying.process, staying.processId);
        RegisterProcess(ending.process, ending.processId);
    }
    const RegistryView registered = ReadRegistry();
    Report("registered", static_cast<unsigned long long>(registered.count));
    held.LetGo();
    // The ending one's watcher has done its work once it has removed the
    // entry, and decided the tree's end where that removal did.
    if (!ending.WaitExit(kEventWaitMs)) return 3;
    if (!WaitForEndingsSeen(1)) return 3;
    Report("decided-at-first-end", RunOutcomeDecided() ? 1 : 0);
    // The tree runs on without its nested executive until the rest has ended.
    if (!RunOutcomeDecided()) {
        TerminateProcess(staying.process, 0xDEAD);
        if (WaitForSingleObject(RunOutcomeDecidedEvent(), kEventWaitMs) != WAIT_OBJECT_0) return 3;
    }
    Report("decided", RunOutcomeDecided() ? 1 : 0);
    Report("outcome", static_cast<unsigned long long>(DecidedRunOutcome()));
    // The supervisor's end: the tree ends through the registry's handles.
    EndProcessTree(static_cast<UINT>(DecidedRunOutcome()));
    if (!staying.WaitExit(kEventWaitMs)) return 3;
    Report("remaining-ended", 1);
    if (!SettleMonitors(kEventWaitMs)) return 3;
    const RegistryView after = ReadRegistry();
    Report("count-after", static_cast<unsigned long long>(after.count));
    Report("entry-after", after.ids.empty() ? 0 : after.ids[0]);
    return 0;
}

int SingleExit()
{
    probeOptions.verbose = true;
    CreateRegistryObjects();
    HeldFixture held;
    StartEndingFixture(held);
    StartedProcess& ending = held.started;
    if (!ending.process) return 3;
    RegisterProcess(ending.process, ending.processId);
    const RegistryView registered = ReadRegistry();
    Report("registered", static_cast<unsigned long long>(registered.count));
    if (registered.count != 1) return 3;
    held.LetGo();
    if (WaitForSingleObject(RunOutcomeDecidedEvent(), kEventWaitMs) != WAIT_OBJECT_0) return 3;
    // The watcher that decided stays, idle, for the end.
    if (!WaitForIdleWatchers(1)) return 3;
    const HANDLE watcher = ProcessRegistry.watchers[0]->thread.get();
    Report("watcher-running", WaitForSingleObject(watcher, 0) == WAIT_TIMEOUT ? 1 : 0);
    Report("count-after", static_cast<unsigned long long>(ReadRegistry().count));
    Report("decided", RunOutcomeDecided() ? 1 : 0);
    Report("outcome", static_cast<unsigned long long>(DecidedRunOutcome()));
    return 0;
}

int DecidedFirst()
{
    CreateRegistryObjects();
    ReportRunEnding(RunEnding::Timeout);
    HeldFixture held;
    StartEndingFixture(held);
    StartedProcess& ending = held.started;
    StartedProcess staying = StartStayingFixture();
    if (!ending.process || !staying.process) return 3;
    RegisterProcess(staying.process, staying.processId);
    RegisterProcess(ending.process, ending.processId);
    const RegistryView registered = ReadRegistry();
    Report("registered", static_cast<unsigned long long>(registered.count));
    if (registered.count != 2) return 3;
    held.LetGo();
    if (!ending.WaitExit(kEventWaitMs)) return 3;
    // Its watcher has looked once it stays idle.
    if (!WaitForIdleWatchers(1)) return 3;
    const RegistryView after = ReadRegistry();
    Report("count-after", static_cast<unsigned long long>(after.count));
    Report("remaining-alive", IsProcessAlive(staying.processId) ? 1 : 0);
    Report("outcome", static_cast<unsigned long long>(DecidedRunOutcome()));
    return 0;
}

int Groups()
{
    probeOptions.verbose = true;
    CreateRegistryObjects();
    // Two full groups and a few in a third, with the stand-in.
    constexpr std::size_t kEnding = 2 * kProcessesPerWatcher + 3;
    StartedProcess nested = StartStayingFixture();
    if (!nested.process) return 3;
    RegisterProcess(nested.process, nested.processId);
    std::vector<StartedProcess> ending;
    for (std::size_t index = 0; index < kEnding; ++index) {
        ending.push_back(StartStayingFixture());
        if (!ending.back().process) return 3;
        RegisterProcess(ending.back().process, ending.back().processId);
    }
    Report("ending", kEnding);
    Report("remaining", nested.processId);
    Report("registered", static_cast<unsigned long long>(ReadRegistry().count));
    const std::size_t watchers = WatcherCount();
    Report("watchers", watchers);
    // Every group loses processes, in an order that is not the groups':
    // every third one first, then the rest, the last one alone.
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index + 1 < kEnding; index += 3) order.push_back(index);
    for (std::size_t index = 0; index + 1 < kEnding; ++index) {
        if (index % 3 != 0) order.push_back(index);
    }
    for (std::size_t index : order) TerminateProcess(ending[index].process, 0);
    for (std::size_t index : order) {
        if (!ending[index].WaitExit(kEventWaitMs)) return 3;
    }
    if (!WaitForEndingsSeen(static_cast<LONG>(order.size()), 2 * kEventWaitMs)) return 3;
    Report("decided-before-last", RunOutcomeDecided() ? 1 : 0);
    TerminateProcess(ending.back().process, 0);
    if (WaitForSingleObject(RunOutcomeDecidedEvent(), kEventWaitMs) != WAIT_OBJECT_0) return 3;
    Report("decided", 1);
    Report("outcome", static_cast<unsigned long long>(DecidedRunOutcome()));
    const RegistryView after = ReadRegistry();
    Report("count-after", static_cast<unsigned long long>(after.count));
    Report("entry-after", after.ids.empty() ? 0 : after.ids[0]);
    Report("watchers-after", WatcherCount());
    EndProcessTree(static_cast<UINT>(DecidedRunOutcome()));
    return nested.WaitExit(kEventWaitMs) ? 0 : 3;
}

int Capacity()
{
    CreateRegistryObjects();
    // The probe's own process never ends while the probe runs, so none of
    // these entries leaves; the ids only have to differ from each other.
    const DWORD firstFakeId = 0x7FFF0000;
    for (std::size_t entry = 0; entry < MaxSpawnedProcesses; ++entry) {
        RegisterProcess(GetCurrentProcess(), firstFakeId + static_cast<DWORD>(entry));
    }
    Report("registered", static_cast<unsigned long long>(ReadRegistry().count));
    Report("watchers", WatcherCount());
    Report("decided", RunOutcomeDecided() ? 1 : 0);
    RegisterProcess(GetCurrentProcess(), firstFakeId + static_cast<DWORD>(MaxSpawnedProcesses));
    Report("registered", static_cast<unsigned long long>(ReadRegistry().count));
    Report("decided", RunOutcomeDecided() ? 1 : 0);
    Report("outcome", static_cast<unsigned long long>(DecidedRunOutcome()));
    // As the supervisor says why the run ended.
    WriteText(StandardStream::Error, RunEndingLine(probeOptions, 0));
    return 0;
}

int Snapshot(const std::wstring& path)
{
    WriteDesktopSnapshot(path);
    // Reached only with the file in place: a failure ends the probe first.
    Report("written", 1);
    return 0;
}

int ChurnScan()
{
    CreateRegistryObjects();
    probeOptions.frequency = 0;
    probeOptions.regex = L"^no window has this title$";

    // First the title monitor thread, as a run has it.
    StartedProcess churning = StartFixtureProcess({L"churn=3000"});
    if (!churning.process) return 3;
    RegisterProcess(churning.process, churning.processId);
    DWORD threadId = 0;
    UniqueHandle queueReady(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The scans see the registered tree, as a run's do.
    const TitleMonitorStart start{&probeOptions, GetCommandLineW(), queueReady.get(), nullptr, nullptr,
                                  &CopyRegisteredIds};
    HANDLE monitor = StartTitleMonitorThread(start, threadId);
    DWORD fixtureExit = 0;
    if (!churning.WaitExit(kEventWaitMs, &fixtureExit)) return 3;
    Report("fixture-exit", fixtureExit);
    // Still scanning: only the stop request ends the thread.
    Report("monitor-running", WaitForSingleObject(monitor, 0) == WAIT_TIMEOUT ? 1 : 0);
    RequestTitleMonitorStop(monitor, threadId, queueReady.get());
    if (WaitForSingleObject(monitor, kEventWaitMs) != WAIT_OBJECT_0) return 3;
    DWORD monitorExit = 0;
    GetExitCodeThread(monitor, &monitorExit);
    Report("monitor-exit", monitorExit);

    return 0;
}

// A window of the probe's own that destroys itself while the scan reads its
// title, after the text has been handed out.
HWND vanishingWindow = nullptr;
HWND lastingWindow = nullptr;
unsigned closeRequestsToLasting = 0;

LRESULT CALLBACK VanishingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == vanishingWindow) {
        if (message == WM_GETTEXT) {
            const LRESULT copied = DefWindowProcW(window, message, wParam, lParam);
            DestroyWindow(window);
            return copied;
        }
    }
    if (window == lastingWindow && message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        ++closeRequestsToLasting;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int VanishOnTitleRead()
{
    CreateRegistryObjects();
    // The probe's own windows become candidates.
    RegisterProcess(GetCurrentProcess(), GetCurrentProcessId());
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = VanishingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RuntimeProbeVanishing";
    if (!RegisterClassW(&windowClass)) return 3;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    lastingWindow = CreateWindowExW(0, windowClass.lpszClassName, L"lasting window", style, 300, 300, 200, 100,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    vanishingWindow = CreateWindowExW(0, windowClass.lpszClassName, L"vanishing window", style, 100, 100, 200, 100,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!lastingWindow || !vanishingWindow) return 3;
    // The scan must meet the vanishing window first.
    SetWindowPos(lastingWindow, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    probeOptions.regex = L" window$";  // both titles
    probeOptions.closeonmatch = true;
    TitleWatch watch;
    watch.settings = &probeOptions;
    watch.copyTreeIds = &CopyRegisteredIds;
    if (!CompileTitlePattern(probeOptions.regex, watch.pattern)) return 3;

    std::vector<DWORD> registeredIds;
    const bool matched = !ScanWindows(watch, registeredIds);
    Report("scan-matched", matched ? 1 : 0);
    Report("vanished", IsWindow(vanishingWindow) ? 0 : 1);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Report("lasting-close-requests", closeRequestsToLasting);
    return 0;
}

// The window met first: while it answers the scan's first title message the
// end closes the gate, on a thread of its own, since the close waits for the
// scan, which waits for this answer.
HWND heldWindow = nullptr;
HWND laterWindow = nullptr;
WorkGate scanGate;
unsigned closeRequestsToLater = 0;
volatile LONG closeResult = -1;
UniqueHandle closer;

DWORD WINAPI CloseScanGate(void*)
{
    InterlockedExchange(&closeResult, CloseWorkGate(scanGate, kEventWaitMs) ? 1 : 0);
    return 0;
}

LRESULT CALLBACK GateWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == heldWindow && (message == WM_GETTEXTLENGTH || message == WM_GETTEXT) && !closer) {
        closer.reset(CreateThread(nullptr, 0, CloseScanGate, nullptr, 0, nullptr));
        WaitUntil([] { return WorkGateClosed(scanGate); }, kEventWaitMs, 1);
    }
    if (window == laterWindow && message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        ++closeRequestsToLater;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

struct GatedScan {
    TitleWatch watch;
    volatile LONG matched = -1;
};

DWORD WINAPI ScanInsideGate(void* parameter)
{
    GatedScan& scan = *static_cast<GatedScan*>(parameter);
    WorkPass pass(&scanGate);
    if (!pass.entered()) return 1;
    std::vector<DWORD> registeredIds;
    InterlockedExchange(&scan.matched, ScanWindows(scan.watch, registeredIds) ? 0 : 1);
    return 0;
}

int GateBetweenWindows()
{
    CreateRegistryObjects();
    RegisterProcess(GetCurrentProcess(), GetCurrentProcessId());
    OpenWorkGate(scanGate);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = GateWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"RuntimeProbeGate";
    if (!RegisterClassW(&windowClass)) return 3;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    laterWindow = CreateWindowExW(0, windowClass.lpszClassName, L"later window matches", style, 300, 300, 200, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    heldWindow = CreateWindowExW(0, windowClass.lpszClassName, L"held window", style, 100, 100, 200, 100, nullptr,
                                 nullptr, windowClass.hInstance, nullptr);
    if (!laterWindow || !heldWindow) return 3;
    // The scan must meet the held window first.
    SetWindowPos(laterWindow, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    probeOptions.regex = L"matches$";
    probeOptions.closeonmatch = true;
    GatedScan scan;
    scan.watch.settings = &probeOptions;
    scan.watch.gate = &scanGate;
    scan.watch.copyTreeIds = &CopyRegisteredIds;
    if (!CompileTitlePattern(probeOptions.regex, scan.watch.pattern)) return 3;
    UniqueHandle scanner(CreateThread(nullptr, kRegexThreadStackBytes, ScanInsideGate, &scan,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!scanner) return 3;
    // This thread answers the scan's messages until the scan is over.
    HANDLE scannerHandle = scanner.get();
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &scannerHandle, FALSE, kEventWaitMs, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke != WAIT_OBJECT_0 + 1) return 3;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    if (!closer || WaitForSingleObject(closer.get(), kEventWaitMs) != WAIT_OBJECT_0) return 3;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Report("gate-closed-during-scan", 1);
    Report("scan-matched", static_cast<unsigned long long>(scan.matched));
    Report("later-close-requests", closeRequestsToLater);
    Report("close-waited-for-scan", static_cast<unsigned long long>(closeResult));
    Report("match-recorded", TitleMatched() ? 1 : 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    Settings = &probeOptions;
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return 2;
    const std::wstring& mode = arguments[0];
    if (mode == L"last-exit" && arguments.size() >= 2) {
        const bool matched = arguments.size() >= 3 && arguments[2] == L"matched";
        if (arguments[1] == L"ending-first") return LastExit(true, matched);
        if (arguments[1] == L"remaining-first") return LastExit(false, matched);
        return 2;
    }
    if (mode == L"single-exit") return SingleExit();
    if (mode == L"decided-first") return DecidedFirst();
    if (mode == L"groups") return Groups();
    if (mode == L"capacity") return Capacity();
    if (mode == L"snapshot" && arguments.size() == 2) return Snapshot(arguments[1]);
    if (mode == L"churn-scan") return ChurnScan();
    if (mode == L"vanish-on-title-read") return VanishOnTitleRead();
    if (mode == L"gate-between-windows") return GateBetweenWindows();
    return 2;
}
