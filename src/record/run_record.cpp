/*
 * Collects the run's events in one heap-allocated record behind a critical section and hands out a
 * copy of it for the report. BeginRunRecord must come first, since it initialises the lock that
 * the others take. The functions that record an event return at once when recording is off; where
 * they need the clock or a file's size, they read it before they take the lock. Processes and
 * files get an entry at their start, which is later found again from the newest back and
 * completed.
 */
#include "record/run_record.h"

#include "platform/unique_handle.h"

namespace {

struct RunRecordState {
    CRITICAL_SECTION lock;
    RunRecordCopy record;
};

// Never destroyed: a thread still busy at the process's end may tell it more.
RunRecordState& State()
{
    static RunRecordState& state = *new RunRecordState;
    return state;
}

// From Vista on; XP refuses it, and then takes PROCESS_QUERY_INFORMATION.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// Read without the lock: written once, before the run's threads start.
bool RecordOn = false;

class RecordLock {
public:
    RecordLock() { EnterCriticalSection(&State().lock); }
    ~RecordLock() { LeaveCriticalSection(&State().lock); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
};

// Subtracts as signed 64-bit counts and drops the fraction: a difference of 25,000 ticks gives 2
// ms.
std::int64_t ElapsedSince(const FILETIME& start)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<std::int64_t>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    // File times count 100 ns.
    return (ticks(now) - ticks(start)) / 10000;
}

RecordedProcess* FindProcess(RunRecordCopy& record, DWORD processId)
{
    // The latest entry of that id: an id may be used again once its process is gone.
    for (auto entry = record.processes.rbegin(); entry != record.processes.rend(); ++entry) {
        if (entry->processId == processId) return &*entry;
    }
    return nullptr;
}

// Only an entry still in progress qualifies, so a second write to the same path never alters the
// result of a finished one.
RecordedFile* FindOpenFile(RunRecordCopy& record, const std::wstring& path)
{
    for (auto entry = record.files.rbegin(); entry != record.files.rend(); ++entry) {
        if (entry->path == path && !entry->written && entry->failure.empty()) return &*entry;
    }
    return nullptr;
}

}  // namespace

void BeginRunRecord(bool on)
{
    RunRecordState& state = State();
    InitializeCriticalSection(&state.lock);
    state.record.on = on;
    GetSystemTimeAsFileTime(&state.record.startedAt);
    RecordOn = on;
}

bool RunRecordOn()
{
    return RecordOn;
}

std::int64_t RunRecordElapsedMs()
{
    return ElapsedSince(State().record.startedAt);
}

void RecordProcessStart(DWORD processId, DWORD parentProcessId, const std::wstring& imagePath)
{
    if (!RecordOn) return;
    RecordedProcess process;
    process.processId = processId;
    process.parentProcessId = parentProcessId;
    process.imagePath = imagePath;
    process.startedMs = RunRecordElapsedMs();
    RecordLock lock;
    State().record.processes.push_back(std::move(process));
}

void RecordProcessExit(DWORD processId, DWORD exitCode)
{
    if (!RecordOn) return;
    const std::int64_t now = RunRecordElapsedMs();
    RecordLock lock;
    RecordedProcess* process = FindProcess(State().record, processId);
    // The first exit told wins: the debugger's event may follow what RecordTreeEndedByRun found,
    // and must not overwrite that time and code.
    if (process == nullptr || process->exited) return;
    process->exited = true;
    process->endedMs = now;
    process->exitCode = exitCode;
}

void RecordTargetProcessId(DWORD processId)
{
    if (!RecordOn) return;
    RecordLock lock;
    State().record.targetProcessId = processId;
}

// Works in three steps: copies the ids without an exit under the lock, asks the system about each
// one without it, then marks what remains as ended by the run. An exit told later still fills in
// time and code, but leaves endedByRun set.
void RecordTreeEndedByRun()
{
    if (!RecordOn) return;
    std::vector<DWORD> unseen;
    {
        RecordLock lock;
        for (const RecordedProcess& process : State().record.processes) {
            if (!process.exited) unseen.push_back(process.processId);
        }
    }
    // A process may have ended by itself before its exit event was handled:
    // the tree's end is decided from the processes' handles, not from the
    // debugger's events. Its own end is told as such.
    std::vector<std::pair<DWORD, DWORD>> endedByThemselves;
    for (const DWORD processId : unseen) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE | kQueryLimitedInformation, FALSE, processId));
        if (!process) process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId));
        // An id that cannot be opened counts as not ended, and is marked below unless its exit is
        // told meanwhile.
        if (!process) continue;
        DWORD exitCode = 0;
        // The zero wait tells an ended process from a live one, for which GetExitCodeProcess
        // succeeds too and yields STILL_ACTIVE (259).
        if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process.get(), &exitCode)) {
            endedByThemselves.emplace_back(processId, exitCode);
        }
    }
    // RecordProcessExit takes the lock itself and stamps the time of this check, not of the real
    // exit.
    for (const auto& [processId, exitCode] : endedByThemselves) RecordProcessExit(processId, exitCode);
    RecordLock lock;
    for (RecordedProcess& process : State().record.processes) {
        if (!process.exited) process.endedByRun = true;
    }
}

void RecordMatchedWindow(const std::wstring& title, const std::wstring& windowClass, DWORD processId)
{
    if (!RecordOn) return;
    const std::int64_t now = RunRecordElapsedMs();
    RecordLock lock;
    RecordedMatch& match = State().record.match;
    if (match.matched) return;
    match = RecordedMatch{true, title, windowClass, processId, now};
}

void RecordFileBegun(const wchar_t* kind, const std::wstring& path)
{
    if (!RecordOn) return;
    RecordedFile file;
    file.kind = kind;
    file.path = path;
    RecordLock lock;
    State().record.files.push_back(std::move(file));
}

void RecordFileWritten(const std::wstring& path)
{
    if (!RecordOn) return;
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    // A file whose size cannot be read still counts as written; its bytes stay 0.
    const bool sized = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != 0;
    RecordLock lock;
    RecordedFile* file = FindOpenFile(State().record, path);
    if (file == nullptr) return;
    file->written = true;
    if (sized) file->bytes = (static_cast<ULONGLONG>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
}

void RecordFileFailed(const std::wstring& path, const std::wstring& reason)
{
    if (!RecordOn) return;
    RecordLock lock;
    RecordedFile* file = FindOpenFile(State().record, path);
    if (file == nullptr) return;
    // To FindOpenFile an empty failure means still in progress, so a missing reason needs some
    // text to finish the entry.
    file->failure = reason.empty() ? L"unknown" : reason;
}

RunRecordCopy CopyRunRecord()
{
    if (!RecordOn) return RunRecordCopy();
    RecordLock lock;
    return State().record;
}
