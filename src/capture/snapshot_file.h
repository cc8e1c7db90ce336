#pragma once
// A snapshot file written safely: the bytes go to a temporary file in the
// target's own folder, every write is checked in full, and the finished file
// replaces the target in one step. Any failure removes the temporary file,
// leaves the target as it was, and ends the process through the fatal report
// with one line before it that names the snapshot path and the reason.

#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <windows.h>

#include <functional>
#include <string>

// True when the path names a device (COM1, AUX, NUL, CON, x\com1.bmp,
// \\.\anything) rather than a file. Decided from the text alone, so that
// nothing is ever opened that could block or write to a device.
bool IsDevicePath(const std::wstring& path);

// The checks that can be made before a run: the path names no device, its
// folder exists, and it is not itself a folder. A failure ends the process
// like a failed write, with the condition text "Snapshot Path".
void CheckSnapshotPath(const std::wstring& path);

// The line of the failure report that names the snapshot and the reason,
// then the fatal report with the condition text; never returns.
[[noreturn]] void ReportSnapshotFailure(const std::wstring& path, const std::wstring& reason,
                                        const wchar_t* condition, SourceLine line = {});

class SnapshotFile {
public:
    // Checks the path and creates the temporary file.
    explicit SnapshotFile(const std::wstring& path);
    SnapshotFile(const SnapshotFile&) = delete;
    SnapshotFile& operator=(const SnapshotFile&) = delete;
    // Without Commit, the temporary file is removed.
    ~SnapshotFile();

    // All bytes or the fatal report.
    void Write(const void* data, DWORD bytes);
    // Flushes, closes and replaces the target in one step.
    void Commit();
    // Removes the temporary file, then the report; for the caller's own
    // failures while the file is open.
    [[noreturn]] void Fail(const std::wstring& reason, const wchar_t* condition, SourceLine line = {});
    [[noreturn]] void FailWithSystemError(DWORD errorCode, const wchar_t* condition, SourceLine line = {});


private:
    void Discard();

    std::wstring path_;
    std::wstring temporaryPath_;
    UniqueFileHandle file_;
    bool committed_ = false;
};

// The same safe write for a file whose failure must not end the run: `write`
// fills the open temporary file and gives ERROR_SUCCESS or an error code.
// False, with the reason, when anything failed; nothing is then left behind
// and the target is as it was.
bool WriteFileReplacing(const std::wstring& path, std::wstring& failure, const std::function<DWORD(HANDLE)>& write);
