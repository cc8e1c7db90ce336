// qvbench_minimal: the smallest useful Win32 console program, the baseline of
// the memory figures and the "other processes" of the other-instance figure.
// With ready=NAME hold=NAME it releases the named semaphore once and then
// waits (at most 120 s) for the named event; without them it exits.
//
// Built a second time as qvbench_minimal_window (QVBENCH_WITH_WINDOW), which
// also takes:
//   window      create one hidden window of the dialog class, as Quorvane's
//               title monitor does (user32 and the display driver loaded)
//   threads=N   start N threads that wait for the hold event too, as many as
//               Quorvane's supervisor runs beside its main thread
// so that the memory figure can tell the platform's share from Quorvane's.

#include <windows.h>

#include <cwchar>

namespace {

HANDLE holdEvent = nullptr;

DWORD WINAPI WaitForHold(void*)
{
    WaitForSingleObject(holdEvent, 120000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* ready = nullptr;
    const wchar_t* hold = nullptr;
    bool window = false;
    int threads = 0;
    for (int index = 1; index < argc; ++index) {
        if (std::wcsncmp(argv[index], L"ready=", 6) == 0) ready = argv[index] + 6;
        if (std::wcsncmp(argv[index], L"hold=", 5) == 0) hold = argv[index] + 5;
        if (std::wcscmp(argv[index], L"window") == 0) window = true;
        if (std::wcsncmp(argv[index], L"threads=", 8) == 0) threads = _wtoi(argv[index] + 8);
    }
    if (hold != nullptr) holdEvent = OpenEventW(SYNCHRONIZE, FALSE, hold);
#ifdef QVBENCH_WITH_WINDOW
    if (window) {
        CreateWindowExW(0, L"#32770", L"qvbench minimal", 0xEFFFFFFF, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                        nullptr);
    }
    for (int index = 0; index < threads && holdEvent != nullptr; ++index) {
        HANDLE thread = CreateThread(nullptr, 0, WaitForHold, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    }
#else
    (void)window;
    (void)threads;
#endif
    if (ready != nullptr) {
        HANDLE readySemaphore = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, ready);
        if (readySemaphore != nullptr) ReleaseSemaphore(readySemaphore, 1, nullptr);
    }
    if (holdEvent != nullptr) WaitForHold(nullptr);
    return 0;
}
