/*
 * Finds one process in the system's process list and reports the processor time it has used.
 * ProcessCpuMs fetches the whole list into a buffer that grows until it fits, walks the
 * variable-length entries by their offsets, and reads the thread records behind the matching
 * entry. The structures mirror the system's layout, so their field order and sizes must not
 * change.
 */
#include "process_cpu.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr ULONG kSystemProcessInformation = 5;
// Negative as a LONG, so the query loop has to test for it before its general check for failure.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The leading fields of SYSTEM_PROCESS_INFORMATION; its threads follow the
// whole entry, whose size is pinned below.
struct NtProcessEntry {
    ULONG nextEntryOffset;
    ULONG numberOfThreads;
    LARGE_INTEGER workingSetPrivateSize;
    ULONG hardFaultCount;
    ULONG numberOfThreadsHighWatermark;
    ULONGLONG cycleTime;
    LARGE_INTEGER createTime;
    LARGE_INTEGER userTime;
    LARGE_INTEGER kernelTime;
    USHORT imageNameLength;
    USHORT imageNameMaximumLength;
    PWSTR imageNameBuffer;
    LONG basePriority;
    HANDLE uniqueProcessId;
};
// NtProcessEntry declares only the leading fields, so its sizeof is too small to locate the
// threads: 88 bytes against 256 in a 64-bit build.
constexpr std::size_t kProcessEntryBytes = sizeof(void*) == 8 ? 0x100 : 0xB8;

// SYSTEM_THREAD_INFORMATION.
struct NtThreadEntry {
    LARGE_INTEGER kernelTime;
    LARGE_INTEGER userTime;
    LARGE_INTEGER createTime;
    ULONG waitTime;
    PVOID startAddress;
    HANDLE clientProcess;
    HANDLE clientThread;
    LONG priority;
    LONG basePriority;
    ULONG contextSwitches;
    ULONG threadState;
    ULONG waitReason;
};

// A wrong offset or size would still compile and read unrelated bytes as times, so the layout is
// checked at build time.
static_assert(offsetof(NtProcessEntry, userTime) == 40 && offsetof(NtProcessEntry, kernelTime) == 48);
static_assert(offsetof(NtProcessEntry, uniqueProcessId) == (sizeof(void*) == 8 ? 80 : 68));
static_assert(sizeof(NtThreadEntry) == (sizeof(void*) == 8 ? 0x50 : 0x40));

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

double Ms(const LARGE_INTEGER& hundredNs)
{
    // Times count units of 100 ns, 10,000 to the millisecond: 25,000,000 becomes 2500 ms.
    return static_cast<double>(hundredNs.QuadPart) / 10000.0;
}

}  // namespace

bool ProcessCpuMs(DWORD processId, double& ms)
{
    static const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return false;
    // 512 KiB to begin with; 64-bit elements keep the entries aligned for their 8-byte fields.
    std::vector<std::uint64_t> buffer(64 * 1024);
    for (;;) {
        ULONG needed = 0;
        const ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
        const LONG status = query(kSystemProcessInformation, buffer.data(), bytes, &needed);
        if (status == kStatusInfoLengthMismatch) {
            // Doubling guarantees progress even if needed is 0, and leaves room for processes that
            // start before the next query.
            buffer.resize(buffer.size() * 2 + needed / sizeof buffer[0]);
            continue;
        }
        if (status < 0) return false;
        break;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
        const auto& entry = *reinterpret_cast<const NtProcessEntry*>(base + offset);
        if (reinterpret_cast<std::uintptr_t>(entry.uniqueProcessId) == processId) {
            const auto* threads = reinterpret_cast<const NtThreadEntry*>(base + offset + kProcessEntryBytes);
            double threadSum = 0;
            for (ULONG index = 0; index < entry.numberOfThreads; ++index) {
                threadSum += Ms(threads[index].kernelTime) + Ms(threads[index].userTime);
            }
            const double own = Ms(entry.kernelTime) + Ms(entry.userTime);
            ms = own > threadSum ? own : threadSum;
            return true;
        }
        // Offsets are relative to the current entry, and 0 marks the last one. A process not found
        // leaves ms untouched.
        if (entry.nextEntryOffset == 0) return false;
        offset += entry.nextEntryOffset;
    }
}
