#pragma once
// What happened during a run, kept for the run's report: the tree's
// processes, the match, and the files written. Every thread of the run tells
// it what it saw; nothing is kept unless the run asked for a report, so a
// run without one pays one flag test per event. Every access holds the
// record's own lock, and no other lock is taken while it is held.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct RecordedProcess {
    DWORD processId = 0;
    DWORD parentProcessId = 0;
    // Empty when it could not be read.
    std::wstring imagePath;
    // Milliseconds from the run's start.
    std::int64_t startedMs = 0;
    bool exited = false;
    std::int64_t endedMs = 0;
    DWORD exitCode = 0;
    // Still running when the run ended the tree.
    bool endedByRun = false;
};

struct RecordedMatch {
    bool matched = false;
    std::wstring title;
    std::wstring windowClass;
    DWORD processId = 0;
    std::int64_t atMs = 0;
};

// A snapshot or a dump: begun when its writing starts, then written or failed.
struct RecordedFile {
    // "regexsnapshot", "timeoutsnapshot", "crashsnapshot" or "crashdump".
    std::wstring kind;
    std::wstring path;
    bool written = false;
    ULONGLONG bytes = 0;
    // Why it could not be written; empty while it is being written, and once
    // it is.
    std::wstring failure;
};

struct RunRecordCopy {
    bool on = false;
    FILETIME startedAt = {};
    std::vector<RecordedProcess> processes;
    DWORD targetProcessId = 0;
    RecordedMatch match;
    std::vector<RecordedFile> files;
};

// At the run's start, before any other thread of the run exists.
void BeginRunRecord(bool on);
bool RunRecordOn();
// Milliseconds since BeginRunRecord.
std::int64_t RunRecordElapsedMs();

void RecordProcessStart(DWORD processId, DWORD parentProcessId, const std::wstring& imagePath);
void RecordProcessExit(DWORD processId, DWORD exitCode);
void RecordTargetProcessId(DWORD processId);
// The run is about to end the tree: every process not yet seen to exit is
// one it ends.
void RecordTreeEndedByRun();
// The first match only: the one that acted.
void RecordMatchedWindow(const std::wstring& title, const std::wstring& windowClass, DWORD processId);
void RecordFileBegun(const wchar_t* kind, const std::wstring& path);
void RecordFileWritten(const std::wstring& path);
// For the latest begun file of that path that is not finished.
void RecordFileFailed(const std::wstring& path, const std::wstring& reason);

RunRecordCopy CopyRunRecord();
