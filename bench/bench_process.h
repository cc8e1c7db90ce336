#pragma once
// Starting the benchmarked programs, timing them on the shared clock and
// sampling their memory while they run. Every wait is bounded: a program that
// outlives its limit is ended and the run counts as failed.

#include "argument_quoting.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>


// A program started by a benchmark.
class BenchProcess {
public:
    BenchProcess() = default;
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;
    BenchProcess(BenchProcess&& other) noexcept;
    BenchProcess& operator=(BenchProcess&& other) noexcept;
    ~BenchProcess();

    // Stamps the launch on the shared clock right before CreateProcessW.
    static BenchProcess Start(const std::wstring& commandLine, std::wstring& error);

    bool started() const { return process_ != nullptr; }
    HANDLE handle() const { return process_; }
    DWORD processId() const { return processId_; }
    std::uint64_t launchStamp() const { return launchStamp_; }

    // Waits for the end, stamping it the moment the wait returns; ends the
    // program and returns false after the limit.
    bool WaitForEnd(DWORD limitMs, std::uint64_t& endStamp, DWORD& exitCode);
    void Kill();

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    std::uint64_t launchStamp_ = 0;
};

// What a target wrote to its stamps file; 0 for a line it did not write.
struct TargetStamps {
    std::uint64_t start = 0, set = 0, close = 0, exit = 0;
    std::uint64_t raiseBegin = 0, raiseEnd = 0;  // around the exceptions' loop
};
bool ReadTargetStamps(const std::wstring& path, TargetStamps& stamps);

// The synchronisation a held target or baseline program takes part in: it
// releases `ready` once set up and waits for `hold` before it exits.
class HoldPoint {
public:
    explicit HoldPoint(const std::wstring& stem);
    HoldPoint(const HoldPoint&) = delete;
    HoldPoint& operator=(const HoldPoint&) = delete;
    ~HoldPoint();
    const std::wstring& readyName() const { return readyName_; }
    const std::wstring& holdName() const { return holdName_; }
    // Waits until `count` programs have released `ready`, or the limit.
    bool WaitReady(int count, DWORD limitMs);
    void Release();

private:
    std::wstring readyName_, holdName_;
    HANDLE ready_ = nullptr, hold_ = nullptr;
};

// Samples a running process's peak working set every few milliseconds on a
// thread of its own until the process ends, keeping the largest value seen.
// The value has to be read while the process runs: Wine reads another
// process's counters from the host's /proc, which is gone once it exits.
class PeakWorkingSetSampler {
public:
    explicit PeakWorkingSetSampler(HANDLE process);
    PeakWorkingSetSampler(const PeakWorkingSetSampler&) = delete;
    PeakWorkingSetSampler& operator=(const PeakWorkingSetSampler&) = delete;
    ~PeakWorkingSetSampler();
    // Waits for the sampling thread, which ends with the process.
    SIZE_T Finish();

private:
    static DWORD WINAPI Sample(void* self);
    HANDLE process_;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
    SIZE_T peak_ = 0;
};

std::wstring UniqueName(const std::wstring& stem);
double QpcMilliseconds(LARGE_INTEGER later, LARGE_INTEGER earlier);
LARGE_INTEGER QpcNow();
