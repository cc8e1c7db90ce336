// qvbench_target: the program that the benchmarks supervise. Its arguments
// say what it does, each one at most once, in any order:
//
//   stamps=PATH          write "start T" first thing and "exit T" right before
//                        exiting; T is the system time in 100 ns units
//                        (bench_clock.h). With match-after also "set T" and
//                        "close T"; with exceptions also "raise-begin T" and
//                        "raise-end T" around their loop.
//   threads=N            the debug-event workload, run in this order: N
//   exceptions=N         threads that return at once; N caught exceptions;
//   ods=N                N OutputDebugString calls; N children (this program
//   children=N           with "child", all started at once, then waited for);
//   dlls=N               N loads and frees of qvbench_dll.dll.
//   child                a child of the workload: exits at once.
//   live-children=N      after the workload: N children that are all alive at
//                        once (each reports in, then waits until all have),
//                        then waited for.
//   live-child=STEM      such a child: releases the semaphore STEM-in, waits
//                        up to 120 s for the event STEM-go, exits.
//   window=TITLE         one visible window with this title.
//   match-after=MS:TITLE MS after the window is shown its title becomes TITLE
//                        ("set"); SC_CLOSE ("close") closes it, and the
//                        program then exits.
//   match-for=MS         with match-after: MS after the title is set it goes
//                        back to the window's own ("unset"), and the program
//                        then waits, pumping, for its SC_CLOSE.
//   churn=MS             before match-after's timer is set: for MS ms, one
//                        window a millisecond is made, renamed and destroyed
//                        ("qvbench churn K"), while the window stays.
//   windows=N            N small visible windows "qvbench scan window K".
//   ready=NAME           release the named semaphore once everything is set
//                        up (the workload done, the windows shown);
//   hold=NAME            then wait, pumping messages, up to 120 s for the
//                        named event before exiting.
// Exit code 0; 99 for an argument it does not know.
//
// Caught exceptions: a C++ throw of this 32-bit mingw build unwinds with
// DWARF tables and never raises an SEH exception, so a debugger would see
// nothing. The workload raises what an MSVC-built program's throw raises
// (code 0xE06D7363 with its three parameters) and a vectored handler catches
// it, which is the debug event that a caught C++ exception costs on Windows.

#include "bench_clock.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMsvcCppException = 0xE06D7363;
constexpr ULONG_PTR kMsvcExceptionMagic = 0x19930520;
constexpr UINT_PTR kMatchTimerId = 1;
constexpr UINT_PTR kUnmatchTimerId = 2;
constexpr DWORD kHoldLimitMs = 120000;

struct Arguments {
    std::wstring stamps;
    unsigned threads = 0, exceptions = 0, ods = 0, children = 0, dlls = 0, liveChildren = 0;
    bool child = false;
    std::wstring liveChild;
    std::wstring window;
    bool matchAfterGiven = false;
    unsigned matchAfterMs = 0;
    unsigned matchForMs = 0;
    unsigned churnMs = 0;
    std::wstring matchTitle;
    unsigned windows = 0;
    std::wstring ready, hold;
};

std::uint64_t startStamp = 0, setStamp = 0, closeStamp = 0, raiseBeginStamp = 0, raiseEndStamp = 0;
Arguments arguments;
HWND matchWindow = nullptr;

bool ReadCount(const wchar_t* text, unsigned& count)
{
    wchar_t* end = nullptr;
    unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || value > 1000000) return false;
    count = static_cast<unsigned>(value);
    return true;
}

bool Parse(int argc, wchar_t** argv)
{
    for (int index = 1; index < argc; ++index) {
        std::wstring argument = argv[index];
        std::size_t equals = argument.find(L'=');
        std::wstring name = argument.substr(0, equals);
        std::wstring value = equals == std::wstring::npos ? std::wstring() : argument.substr(equals + 1);
        bool ok = true;
        if (name == L"stamps") arguments.stamps = value;
        else if (name == L"threads") ok = ReadCount(value.c_str(), arguments.threads);
        else if (name == L"exceptions") ok = ReadCount(value.c_str(), arguments.exceptions);
        else if (name == L"ods") ok = ReadCount(value.c_str(), arguments.ods);
        else if (name == L"children") ok = ReadCount(value.c_str(), arguments.children);
        else if (name == L"dlls") ok = ReadCount(value.c_str(), arguments.dlls);
        else if (argument == L"child") arguments.child = true;
        else if (name == L"live-children") ok = ReadCount(value.c_str(), arguments.liveChildren);
        else if (name == L"live-child") ok = !(arguments.liveChild = value).empty();
        else if (name == L"window") arguments.window = value;
        else if (name == L"match-after") {
            std::size_t colon = value.find(L':');
            ok = colon != std::wstring::npos && ReadCount(value.substr(0, colon).c_str(), arguments.matchAfterMs);
            if (ok) arguments.matchTitle = value.substr(colon + 1);
            arguments.matchAfterGiven = ok;
        } else if (name == L"match-for") ok = ReadCount(value.c_str(), arguments.matchForMs);
        else if (name == L"churn") ok = ReadCount(value.c_str(), arguments.churnMs);
        else if (name == L"windows") ok = ReadCount(value.c_str(), arguments.windows);
        else if (name == L"ready") arguments.ready = value;
        else if (name == L"hold") arguments.hold = value;
        else ok = false;
        if (!ok) return false;
    }
    return true;
}

void WriteStamps(std::uint64_t exitStamp)
{
    if (arguments.stamps.empty()) return;
    std::string text = "start " + std::to_string(startStamp) + "\n";
    if (setStamp != 0) text += "set " + std::to_string(setStamp) + "\n";
    if (closeStamp != 0) text += "close " + std::to_string(closeStamp) + "\n";
    if (raiseBeginStamp != 0) text += "raise-begin " + std::to_string(raiseBeginStamp) + "\n";
    if (raiseEndStamp != 0) text += "raise-end " + std::to_string(raiseEndStamp) + "\n";
    text += "exit " + std::to_string(exitStamp) + "\n";
    HANDLE file = CreateFileW(arguments.stamps.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

[[noreturn]] void Exit(UINT code)
{
    WriteStamps(PreciseNow());
    ExitProcess(code);
}

LONG CALLBACK CatchCppException(EXCEPTION_POINTERS* pointers)
{
    if (pointers->ExceptionRecord->ExceptionCode != kMsvcCppException) return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI ReturnAtOnce(void*)
{
    return 0;
}

void RunThreads(unsigned count)
{
    // Batches stay within WaitForMultipleObjects' limit.
    while (count > 0) {
        HANDLE batch[MAXIMUM_WAIT_OBJECTS];
        DWORD made = 0;
        for (; made < MAXIMUM_WAIT_OBJECTS && count > 0; --count) {
            HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
            if (thread != nullptr) batch[made++] = thread;
        }
        if (made == 0) return;
        WaitForMultipleObjects(made, batch, TRUE, 60000);
        for (DWORD index = 0; index < made; ++index) CloseHandle(batch[index]);
    }
}

void RunExceptions(unsigned count)
{
    PVOID handler = AddVectoredExceptionHandler(1, CatchCppException);
    const ULONG_PTR parameters[3] = {kMsvcExceptionMagic, 0, 0};
    if (count > 0) raiseBeginStamp = PreciseNow();
    for (unsigned index = 0; index < count; ++index) RaiseException(kMsvcCppException, 0, 3, parameters);
    if (count > 0) raiseEndStamp = PreciseNow();
    RemoveVectoredExceptionHandler(handler);
}

void RunDebugStrings(unsigned count)
{
    for (unsigned index = 0; index < count; ++index) {
        OutputDebugStringW((L"qvbench ods " + std::to_wstring(index) + L"\n").c_str());
    }
}

std::wstring OwnPath()
{
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

// A child of this program with `arguments`: its process handle, or null.
HANDLE StartChild(const std::wstring& arguments)
{
    const std::wstring commandLine = L"\"" + OwnPath() + L"\" " + arguments;
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

void RunChildren(unsigned count)
{
    std::vector<HANDLE> children;
    for (unsigned index = 0; index < count; ++index) {
        if (HANDLE child = StartChild(L"child")) children.push_back(child);
    }
    for (std::size_t first = 0; first < children.size(); first += MAXIMUM_WAIT_OBJECTS) {
        DWORD batch = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, children.size() - first));
        WaitForMultipleObjects(batch, children.data() + first, TRUE, 60000);
    }
    for (HANDLE child : children) CloseHandle(child);
}

// A live child of the tree: in, then held until its siblings are all in.
[[noreturn]] void RunLiveChild(const std::wstring& stem)
{
    HANDLE in = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (stem + L"-in").c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (stem + L"-go").c_str());
    if (in == nullptr || go == nullptr) ExitProcess(96);
    ReleaseSemaphore(in, 1, nullptr);
    WaitForSingleObject(go, kHoldLimitMs);
    ExitProcess(0);
}

void RunLiveChildren(unsigned count)
{
    if (count == 0) return;
    const std::wstring stem = L"qvbench-live-" + std::to_wstring(GetCurrentProcessId());
    HANDLE in = CreateSemaphoreW(nullptr, 0, static_cast<LONG>(count), (stem + L"-in").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (stem + L"-go").c_str());
    if (in == nullptr || go == nullptr) Exit(96);
    std::vector<HANDLE> children;
    for (unsigned index = 0; index < count; ++index) {
        HANDLE child = StartChild(L"live-child=" + stem);
        if (child == nullptr) {
            SetEvent(go);
            Exit(95);
        }
        children.push_back(child);
    }
    // All of them alive at once before any may go.
    for (unsigned index = 0; index < count; ++index) {
        if (WaitForSingleObject(in, kHoldLimitMs) != WAIT_OBJECT_0) {
            SetEvent(go);
            Exit(94);
        }
    }
    SetEvent(go);
    for (std::size_t first = 0; first < children.size(); first += MAXIMUM_WAIT_OBJECTS) {
        DWORD batch = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, children.size() - first));
        WaitForMultipleObjects(batch, children.data() + first, TRUE, kHoldLimitMs);
    }
    for (HANDLE child : children) CloseHandle(child);
    CloseHandle(go);
    CloseHandle(in);
}

void RunLibraryLoads(unsigned count)
{
    std::wstring path = OwnPath();
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"qvbench_dll.dll";
    for (unsigned index = 0; index < count; ++index) {
        HMODULE library = LoadLibraryW(path.c_str());
        if (library == nullptr) Exit(98);
        FreeLibrary(library);
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == kMatchTimerId && window == matchWindow) {
            KillTimer(window, kMatchTimerId);
            setStamp = PreciseNow();
            SetWindowTextW(window, arguments.matchTitle.c_str());
            if (arguments.matchForMs != 0) SetTimer(window, kUnmatchTimerId, arguments.matchForMs, nullptr);
            return 0;
        }
        if (wParam == kUnmatchTimerId && window == matchWindow) {
            KillTimer(window, kUnmatchTimerId);
            SetWindowTextW(window, arguments.window.c_str());
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE && window == matchWindow && closeStamp == 0) closeStamp = PreciseNow();
        break;
    case WM_DESTROY:
        if (window == matchWindow) PostQuitMessage(0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const std::wstring& title, int x, int y, int width, int height)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        windowClass.lpszClassName = L"QvBenchTarget";
        registered = RegisterClassW(&windowClass) != 0;
    }
    return CreateWindowExW(0, L"QvBenchTarget", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width,
                           height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void PumpPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Pumps messages while waiting, so that windows keep answering.
void WaitPumping(HANDLE handle, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limitMs) return;
        DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, limitMs - elapsed, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) return;
        PumpPending();
    }
}

// A tree whose windows change all the time: what the title watch's hook
// and follow-up scans cost the supervisor.
void RunChurn(unsigned durationMs)
{
    const DWORD started = GetTickCount();
    for (unsigned index = 0; GetTickCount() - started < durationMs; ++index) {
        const std::wstring title = L"qvbench churn " + std::to_wstring(index);
        HWND window = MakeWindow(title, 600, 200, 120, 60);
        if (window == nullptr) Exit(96);
        SetWindowTextW(window, (title + L" renamed").c_str());
        DestroyWindow(window);
        PumpPending();
        Sleep(1);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    startStamp = PreciseNow();
    if (!Parse(argc, argv)) ExitProcess(99);
    if (arguments.child) Exit(0);
    if (!arguments.liveChild.empty()) RunLiveChild(arguments.liveChild);

    RunThreads(arguments.threads);
    RunExceptions(arguments.exceptions);
    RunDebugStrings(arguments.ods);
    RunChildren(arguments.children);
    RunLibraryLoads(arguments.dlls);
    RunLiveChildren(arguments.liveChildren);

    if (!arguments.window.empty()) {
        matchWindow = MakeWindow(arguments.window, 200, 200, 320, 200);
        if (matchWindow == nullptr) Exit(97);
    }
    if (arguments.churnMs != 0) RunChurn(arguments.churnMs);
    if (matchWindow != nullptr && arguments.matchAfterGiven) {
        SetTimer(matchWindow, kMatchTimerId, arguments.matchAfterMs, nullptr);
    }
    for (unsigned index = 0; index < arguments.windows; ++index) {
        MakeWindow(L"qvbench scan window " + std::to_wstring(index), 10 + static_cast<int>(index % 40) * 20,
                   10 + static_cast<int>(index % 30) * 20, 160, 60);
    }
    PumpPending();

    if (!arguments.ready.empty()) {
        HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, arguments.ready.c_str());
        if (ready != nullptr) {
            ReleaseSemaphore(ready, 1, nullptr);
            CloseHandle(ready);
        }
    }
    if (!arguments.hold.empty()) {
        HANDLE hold = OpenEventW(SYNCHRONIZE, FALSE, arguments.hold.c_str());
        if (hold != nullptr) WaitPumping(hold, kHoldLimitMs);
    }
    if (matchWindow != nullptr && arguments.matchAfterGiven) {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    Exit(0);
}
