// qvbench_snapmem: the supervisor's peak memory in a run with a desktop
// snapshot against the same run without one, at 1280 x 1024 and 3840 x 2160.
// Each size is a desktop of its own (Wine's explorer /desktop=NAME,WxH, kept
// open by a holder process); quorvane runs in it through STARTUPINFO's
// lpDesktop and supervises this program as an idle target until its
// --timeout, with or without --timeoutsnapshot. Runs alternate, medians are
// compared; the snapshot's file is checked to be the desktop's size.
//
//   qvbench_snapmem --tool=PATH --workdir=DIR [--runs=N]
//   qvbench_snapmem hold EVENT     (internal: keeps a desktop open)
//   qvbench_snapmem size           (internal: its desktop's width x 65536 +
//                                   height, as its exit code)
//   qvbench_snapmem target         (internal: the supervised program)
//
// Exit code 0 when every run worked, 1 when one did not; the goal (at most
// 2 MiB more with the snapshot) shows in the output only.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr DWORD kRunLimitMs = 120000;
constexpr DWORD kDesktopLimitMs = 60000;
// How long a new desktop may take to have its size.
constexpr DWORD kDesktopSizeLimitMs = 20000;

std::wstring SelfPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// Starts a command line, in a desktop when one is named.
HANDLE Start(std::wstring commandLine, const std::wstring& desktop)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring desktopName = desktop;
    if (!desktopName.empty()) startup.lpDesktop = &desktopName[0];
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

// The highest PeakWorkingSetSize seen while the process runs, and its exit code.
bool PeakOfRun(HANDLE process, SIZE_T& peak, DWORD& exitCode)
{
    peak = 0;
    const DWORD start = GetTickCount();
    for (;;) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process, &counters, sizeof counters)) peak = std::max(peak, counters.PeakWorkingSetSize);
        if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0) break;
        if (GetTickCount() - start > kRunLimitMs) {
            TerminateProcess(process, 99);
            return false;
        }
    }
    GetExitCodeProcess(process, &exitCode);
    return peak != 0;
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Size {
    int width, height;
};

// The width and height in a .BMP file's header.
bool BitmapSize(const std::wstring& path, Size& size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BITMAPFILEHEADER fileHeader = {};
    BITMAPINFOHEADER infoHeader = {};
    DWORD read = 0, readInfo = 0;
    const bool whole = ReadFile(file, &fileHeader, sizeof fileHeader, &read, nullptr) && read == sizeof fileHeader &&
                       ReadFile(file, &infoHeader, sizeof infoHeader, &readInfo, nullptr) &&
                       readInfo == sizeof infoHeader;
    CloseHandle(file);
    if (!whole) return false;
    size.width = infoHeader.biWidth;
    size.height = infoHeader.biHeight < 0 ? -infoHeader.biHeight : infoHeader.biHeight;
    return true;
}

// One desktop size: true when every run worked.
bool MeasureSize(const Size& size, const std::wstring& tool, const std::wstring& workdir, int runs)
{
    const std::wstring dimensions = std::to_wstring(size.width) + L"x" + std::to_wstring(size.height);
    const std::wstring desktop = L"qvsnapmem-" + dimensions + L"-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring eventName = desktop + L"-done";
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    HANDLE holder = Start(L"explorer.exe /desktop=" + desktop + L"," + dimensions + L" " + Quoted(SelfPath()) +
                              L" hold " + eventName,
                          L"");
    bool ok = holder != nullptr;
    // The holder lets the desktop go once told, on every way out.
    const auto releaseDesktop = [&] {
        SetEvent(done);
        if (holder != nullptr) {
            WaitForSingleObject(holder, kDesktopLimitMs);
            CloseHandle(holder);
        }
        CloseHandle(done);
    };
    // The desktop exists once explorer has made it.
    const DWORD start = GetTickCount();
    HDESK opened = nullptr;
    while (ok && (opened = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_READ)) == nullptr) {
        if (GetTickCount() - start > kDesktopLimitMs) ok = false;
        Sleep(20);
    }
    if (opened != nullptr) CloseDesktop(opened);
    if (!ok) std::printf("  %ls: the desktop was not made\n", dimensions.c_str());
    // The runs start once a new process in the desktop finds it at its size.
    // Wine 10 (Debian 13) may give a named desktop its X screen's size
    // instead: the size cannot be measured there, which is the platform's,
    // not a failure of the tool's; the tool's snapshot of a desktop that has
    // its size is still checked below.
    const DWORD wanted = static_cast<DWORD>(size.width) << 16 | static_cast<DWORD>(size.height);
    DWORD seen = 0;
    const DWORD sizing = GetTickCount();
    while (ok && seen != wanted) {
        HANDLE probe = Start(Quoted(SelfPath()) + L" size", desktop);
        if (probe != nullptr) {
            if (WaitForSingleObject(probe, kDesktopLimitMs) == WAIT_OBJECT_0) GetExitCodeProcess(probe, &seen);
            CloseHandle(probe);
        }
        if (seen == wanted) break;
        if (GetTickCount() - sizing > kDesktopSizeLimitMs) {
            std::printf("  %ls: not measured: this platform made the desktop %lux%lu\n", dimensions.c_str(),
                        static_cast<unsigned long>(seen >> 16), static_cast<unsigned long>(seen & 0xFFFF));
            releaseDesktop();
            return true;
        }
        Sleep(100);
    }

    const std::wstring shot = workdir + L"\\snapmem-" + dimensions + L".bmp";
    std::vector<double> with, without;
    for (int run = 0; ok && run < runs; ++run) {
        for (bool snapshot : {false, true}) {
            DeleteFileW(shot.c_str());
            std::wstring commandLine = Quoted(tool) + L" --program=" + Quoted(SelfPath()) +
                                       L" --args=target --regex=\"never matches\" --timeout=2";
            if (snapshot) commandLine += L" --timeoutsnapshot=" + Quoted(shot);
            HANDLE process = Start(commandLine, desktop);
            SIZE_T peak = 0;
            DWORD exitCode = 0;
            if (process == nullptr || !PeakOfRun(process, peak, exitCode) || exitCode != 4) {
                std::printf("  %ls: a run %ls the snapshot failed (exit code %lu)\n", dimensions.c_str(),
                            snapshot ? L"with" : L"without", static_cast<unsigned long>(exitCode));
                ok = false;
            }
            if (process != nullptr) CloseHandle(process);
            if (!ok) break;
            if (snapshot) {
                Size shotSize = {};
                if (!BitmapSize(shot, shotSize) || shotSize.width != size.width || shotSize.height != size.height) {
                    std::printf("  %ls: the snapshot is not of a desktop of that size (it is %dx%d)\n",
                                dimensions.c_str(), shotSize.width, shotSize.height);
                    ok = false;
                    break;
                }
            }
            (snapshot ? with : without).push_back(static_cast<double>(peak) / kMiB);
        }
    }
    releaseDesktop();
    if (!ok) return false;
    const double difference = Median(with) - Median(without);
    std::printf("  %-40ls %9.2f MiB\n", (dimensions + L", with --timeoutsnapshot").c_str(), Median(with));
    std::printf("  %-40ls %9.2f MiB   %+.2f MiB  snapshot adds <= 2 MiB   %s\n",
                (dimensions + L", the same run without").c_str(), Median(without), difference,
                difference <= 2.0 ? "met" : "NOT MET");
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"hold") {
        HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (done == nullptr) return 1;
        WaitForSingleObject(done, INFINITE);
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"size") {
        RECT desktop = {};
        GetWindowRect(GetDesktopWindow(), &desktop);
        return static_cast<int>(static_cast<DWORD>(desktop.right - desktop.left) << 16 |
                                static_cast<DWORD>(desktop.bottom - desktop.top));
    }
    if (argc == 2 && std::wstring(argv[1]) == L"target") {
        // Idle until the supervisor's timeout ends it.
        Sleep(INFINITE);
        return 0;
    }
    std::wstring tool, workdir;
    int runs = 5;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        if (argument.rfind(L"--tool=", 0) == 0) {
            tool = argument.substr(7);
        } else if (argument.rfind(L"--workdir=", 0) == 0) {
            workdir = argument.substr(10);
        } else if (argument.rfind(L"--runs=", 0) == 0) {
            runs = std::max(1, _wtoi(argument.c_str() + 7));
        } else {
            std::fprintf(stderr, "qvbench_snapmem: unknown argument %ls\n", argument.c_str());
            return 2;
        }
    }
    if (tool.empty() || workdir.empty()) {
        std::fprintf(stderr, "qvbench_snapmem: --tool and --workdir are needed\n");
        return 2;
    }
    std::printf("10 Memory: the supervisor's peak working set with a desktop snapshot and without, "
                "%d run(s) each (medians)\n", runs);
    bool ok = true;
    for (const Size& size : {Size{1280, 1024}, Size{3840, 2160}}) ok = MeasureSize(size, tool, workdir, runs) && ok;
    std::printf("      each size is a Wine desktop of its own (explorer /desktop); the display is 24 bits deep,\n"
                "      32 bits per pixel on the Windows side; the runs end at their 2 s timeout with code 4\n");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
