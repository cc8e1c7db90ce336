/*
 * Launches programs, stamps their start and end with PreciseNow, and reads back the stamps that a
 * target wrote on the same clock, so that the two can be subtracted. HoldPoint creates the named
 * objects through which a started program reports that it is ready and is then held.
 * PeakWorkingSetSampler watches a process from its own thread and borrows the handle, which must
 * stay open until Finish has returned. The QPC helpers use a different clock, whose values must
 * not be mixed with the stamps.
 */
#include "bench_process.h"

#include "bench_clock.h"

#include <psapi.h>

#include <sstream>

BenchProcess::BenchProcess(BenchProcess&& other) noexcept
    : process_(other.process_), processId_(other.processId_), launchStamp_(other.launchStamp_)
{
    // Without this the moved-from object's destructor would end the program and close the handle
    // that now belongs to this one.
    other.process_ = nullptr;
}

BenchProcess& BenchProcess::operator=(BenchProcess&& other) noexcept
{
    // Self-assignment would otherwise close the handle and then lose it.
    if (this != &other) {
        if (process_ != nullptr) CloseHandle(process_);
        process_ = other.process_;
        processId_ = other.processId_;
        launchStamp_ = other.launchStamp_;
        other.process_ = nullptr;
    }
    return *this;
}

BenchProcess::~BenchProcess()
{
    if (process_ != nullptr) {
        // A program that is still running belongs to a failed run.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
}

BenchProcess BenchProcess::Start(const std::wstring& commandLine, std::wstring& error)
{
    BenchProcess started;
    // CreateProcessW may write into its command line, so it gets a terminated copy of its own.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information = {};
    started.launchStamp_ = PreciseNow();
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &information)) {
        error = L"CreateProcess failed (" + std::to_wstring(GetLastError()) + L"): " + commandLine;
        return started;
    }
    CloseHandle(information.hThread);
    started.process_ = information.hProcess;
    started.processId_ = information.dwProcessId;
    return started;
}

bool BenchProcess::WaitForEnd(DWORD limitMs, std::uint64_t& endStamp, DWORD& exitCode)
{
    DWORD waited = WaitForSingleObject(process_, limitMs);
    // Taken before the result is looked at, so that neither Kill nor the exit code query adds to
    // the measured time.
    endStamp = PreciseNow();
    if (waited != WAIT_OBJECT_0) {
        Kill();
        return false;
    }
    GetExitCodeProcess(process_, &exitCode);
    return true;
}

void BenchProcess::Kill()
{
    if (process_ == nullptr) return;
    TerminateProcess(process_, 1);
    // TerminateProcess returns before the process is gone; this waits for the real end, for 10 s
    // at most.
    WaitForSingleObject(process_, 10000);
}

bool ReadTargetStamps(const std::wstring& path, TargetStamps& stamps)
{
    // Sharing only reads makes the open fail while a writer still has the file open, so call this
    // after the target has closed it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[512] = {};
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(file);
    std::istringstream lines(std::string(buffer, read));
    std::string name;
    unsigned long long value = 0;
    // A name that is not in the file leaves the caller's field as it was, so pass a fresh
    // TargetStamps to get 0 for it.
    while (lines >> name >> value) {
        if (name == "start") stamps.start = value;
        else if (name == "set") stamps.set = value;
        else if (name == "close") stamps.close = value;
        else if (name == "exit") stamps.exit = value;
        else if (name == "raise-begin") stamps.raiseBegin = value;
        else if (name == "raise-end") stamps.raiseEnd = value;
    }
    return stamps.start != 0 && stamps.exit != 0;
}

std::wstring UniqueName(const std::wstring& stem)
{
    // The process id separates runners that are up at the same time, the serial separates names
    // within one: stem "a" in process 1234 first gives "qvbench-a-1234-1".
    static LONG serial = 0;
    return L"qvbench-" + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&serial));
}

HoldPoint::HoldPoint(const std::wstring& stem)
    : readyName_(UniqueName(stem + L"-ready")), holdName_(UniqueName(stem + L"-hold"))
{
    // The semaphore counts releases, so programs that report before WaitReady is called are not
    // missed.
    ready_ = CreateSemaphoreW(nullptr, 0, 100000, readyName_.c_str());
    // Manual reset: one SetEvent frees all the waiting programs and also those that reach the wait
    // later.
    hold_ = CreateEventW(nullptr, TRUE, FALSE, holdName_.c_str());
}

HoldPoint::~HoldPoint()
{
    // Programs that are still held are let go before the handles close, instead of sitting out
    // their own time limit.
    Release();
    if (ready_ != nullptr) CloseHandle(ready_);
    if (hold_ != nullptr) CloseHandle(hold_);
}

bool HoldPoint::WaitReady(int count, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    for (int index = 0; index < count; ++index) {
        // The limit covers all the waits together: after 50000 of 120000 ms, the next gets 70000.
        // The unsigned difference stays right when the tick count wraps.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limitMs || WaitForSingleObject(ready_, limitMs - elapsed) != WAIT_OBJECT_0) return false;
    }
    return true;
}

void HoldPoint::Release()
{
    if (hold_ != nullptr) SetEvent(hold_);
}

PeakWorkingSetSampler::PeakWorkingSetSampler(HANDLE process) : process_(process)
{
    thread_ = CreateThread(nullptr, 0, Sample, this, 0, nullptr);
}

PeakWorkingSetSampler::~PeakWorkingSetSampler()
{
    // Stopping first keeps the destructor from waiting for the process itself to end. After an
    // earlier Finish the thread is already null and nothing is waited for.
    InterlockedExchange(&stop_, 1);
    Finish();
}

SIZE_T PeakWorkingSetSampler::Finish()
{
    if (thread_ != nullptr) {
        // The thread ends with the process; a process that does not end is
        // ended by its owner, so the wait is bounded only as a safeguard.
        if (WaitForSingleObject(thread_, 180000) != WAIT_OBJECT_0) InterlockedExchange(&stop_, 1);
        WaitForSingleObject(thread_, 1000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return peak_;
}

DWORD WINAPI PeakWorkingSetSampler::Sample(void* parameter)
{
    auto& self = *static_cast<PeakWorkingSetSampler*>(parameter);
    for (;;) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(self.process_, &counters, sizeof counters) &&
            counters.PeakWorkingSetSize > self.peak_) {
            self.peak_ = counters.PeakWorkingSetSize;
        }
        // The wait on the process is also the 2 ms pause between samples. As the check follows the
        // reading, even a thread told to stop at once has tried one sample.
        if (self.stop_ != 0 || WaitForSingleObject(self.process_, 2) == WAIT_OBJECT_0) return 0;
    }
}

LARGE_INTEGER QpcNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

double QpcMilliseconds(LARGE_INTEGER later, LARGE_INTEGER earlier)
{
    // The frequency is fixed while the system runs, so one query serves all calls.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value;
    }();
    return static_cast<double>(later.QuadPart - earlier.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}
