#include "capture/snapshot_file.h"

#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "platform/deadline.h"
#include "record/run_record.h"

#include <cwctype>

namespace {

constexpr int kTemporaryNameAttempts = 64;
// How long a target that is in use may hold up its replacement.
constexpr DWORD kReplaceRetryMs = 3000;
LONG TemporaryCounter = 0;

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

bool SameTextIgnoringCase(const std::wstring& a, const wchar_t* b)
{
    return lstrcmpiW(a.c_str(), b) == 0;
}

std::wstring LastComponent(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring component = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // "C:com1" names the same device as "com1".
    if (slash == std::wstring::npos && component.size() >= 2 && component[1] == L':') component.erase(0, 2);
    return component;
}

// The reserved DOS names: the part before the first dot or colon, without
// trailing spaces, names the device whatever follows (Windows 11 relaxes
// this for names with an extension; older systems, XP on, do not).
bool IsReservedDeviceName(const std::wstring& component)
{
    std::wstring stem = component.substr(0, component.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CLOCK$"}) {
        if (SameTextIgnoringCase(stem, name)) return true;
    }
    if (stem.size() == 4 && iswdigit(stem[3]) && stem[3] != L'0') {
        const std::wstring family = stem.substr(0, 3);
        if (SameTextIgnoringCase(family, L"COM") || SameTextIgnoringCase(family, L"LPT")) return true;
    }
    // The console's own names count only without an extension.
    return SameTextIgnoringCase(component, L"CONIN$") || SameTextIgnoringCase(component, L"CONOUT$");
}

std::wstring FullPathOf(const std::wstring& path, DWORD* errorCode)
{
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        *errorCode = GetLastError();
        return {};
    }
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) {
        *errorCode = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
        return {};
    }
    full.resize(length);
    return full;
}

std::wstring FolderOf(const std::wstring& fullPath)
{
    const std::size_t slash = fullPath.find_last_of(L'\\');
    if (slash == std::wstring::npos) return {};
    std::wstring folder = fullPath.substr(0, slash);
    // The root keeps its backslash: "C:" alone is the drive's current folder.
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    return folder;
}

std::wstring HexText(DWORD value)
{
    return FormatText(L"%lx", static_cast<unsigned long>(value));
}

const wchar_t kDeviceReason[] = L"the path names a device, not a file";
const wchar_t kFolderReason[] = L"the path names a folder, not a file";

// What is wrong with the path before anything is opened, or empty; the
// full path on success.
std::wstring PathProblem(const std::wstring& path, std::wstring* fullPath)
{
    if (path.empty()) return SystemReason(ERROR_INVALID_NAME);
    if (IsDevicePath(path)) return kDeviceReason;
    DWORD error = 0;
    *fullPath = FullPathOf(path, &error);
    if (fullPath->empty()) return SystemReason(error);
    // A device found by the platform's own parse (a name this check does not know).
    if (StartsWith(*fullPath, L"\\\\.\\")) return kDeviceReason;
    if (LastComponent(*fullPath).empty()) return kFolderReason;
    const std::wstring folder = FolderOf(*fullPath);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return SystemReason(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemReason(ERROR_PATH_NOT_FOUND);
    const DWORD attributes = GetFileAttributesW(fullPath->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFolderReason;
    return {};
}

}  // namespace

bool IsDevicePath(const std::wstring& path)
{
    // The device namespace, and the literal namespace beyond drives and shares.
    if (StartsWith(path, L"\\\\.\\") || StartsWith(path, L"//./")) return true;
    if (StartsWith(path, L"\\\\?\\")) {
        const std::wstring rest = path.substr(4);
        const bool drive = rest.size() >= 3 && iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
        const bool share = rest.size() >= 4 && SameTextIgnoringCase(rest.substr(0, 4), L"UNC\\");
        return !drive && !share;
    }
    return IsReservedDeviceName(LastComponent(path));
}

void ReportSnapshotFailure(const std::wstring& path, const std::wstring& reason, const wchar_t* condition,
                           SourceLine line)
{
    PrintText(StandardStream::Error, L"Snapshot file \"%ls\" cannot be written: %ls\n", path.c_str(), reason.c_str());
    RecordFileFailed(path, reason);
    VerifyOrDie(condition, 0, line);
    ExitProcess(1);
}

void CheckSnapshotPath(const std::wstring& path)
{
    std::wstring fullPath;
    const std::wstring problem = PathProblem(path, &fullPath);
    if (!problem.empty()) ReportSnapshotFailure(path, problem, L"Snapshot Path");
}

namespace {

// What is wrong with writing the path (empty when nothing is), and a
// temporary file of this process's own in the target's folder, so that the
// replacement is a rename within one volume; a leftover of an earlier process
// with the same id is stepped over, never reused. On failure the reason is
// set and the condition names the call that failed.
std::wstring OpenTemporaryFile(const std::wstring& path, std::wstring& temporaryPath, UniqueFileHandle& file,
                               const wchar_t*& condition)
{
    condition = L"CreateFile";
    std::wstring fullPath;
    const std::wstring problem = PathProblem(path, &fullPath);
    if (!problem.empty()) return problem;
    // Replacing does not ask about a read-only target the way an open for
    // writing does (under Wine, run as root, it would go ahead): ask here.
    const DWORD attributes = GetFileAttributesW(fullPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return SystemReason(ERROR_ACCESS_DENIED);
    }
    const std::wstring stem = FolderOf(fullPath) + (FolderOf(fullPath).back() == L'\\' ? L"" : L"\\") + L"~qv" +
                              HexText(GetCurrentProcessId()) + L"-";
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
        temporaryPath = stem + HexText(static_cast<DWORD>(InterlockedIncrement(&TemporaryCounter))) + L".tmp";
        file.reset(CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
        error = file.valid() ? ERROR_SUCCESS : GetLastError();
    }
    if (file.valid()) return {};
    temporaryPath.clear();
    return SystemReason(error);
}

// Flushes and closes the finished temporary file and puts it in the target's
// place. ERROR_SUCCESS, or the error with `condition` naming the call.
DWORD ReplaceWithTemporary(const std::wstring& path, const std::wstring& temporaryPath, UniqueFileHandle& file,
                           const wchar_t*& condition)
{
    condition = L"FlushFileBuffers";
    if (!FlushFileBuffers(file.get())) return GetLastError();
    condition = L"CloseHandle";
    if (!CloseHandle(file.release())) return GetLastError();
    // One step: a reader sees the old file or the whole new one. On XP and
    // Wine alike this is a rename within the folder; of two runs at once the
    // later rename wins and each file it replaces was whole. While someone
    // has the target open without delete sharing, the rename is refused:
    // Wine's own MoveFileEx opens the target that way for a moment (so two
    // runs replacing one file at once refuse each other), and on Windows a
    // viewer or a virus scanner does. That passes; a file held open for good
    // fails after the bound.
    condition = L"MoveFileEx";
    const Deadline replaced = DeadlineAfter(kReplaceRetryMs);
    for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : pause) {
        if (MoveFileExW(temporaryPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        const bool inUse = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!inUse || DeadlinePassed(replaced)) return error;
        Sleep(pause);
    }
}

}  // namespace

SnapshotFile::SnapshotFile(const std::wstring& path) : path_(path)
{
    const wchar_t* condition = nullptr;
    const std::wstring problem = OpenTemporaryFile(path_, temporaryPath_, file_, condition);
    if (!problem.empty()) ReportSnapshotFailure(path_, problem, condition);
}

SnapshotFile::~SnapshotFile()
{
    if (!committed_) Discard();
}

void SnapshotFile::Discard()
{
    file_.reset();
    if (!temporaryPath_.empty()) DeleteFileW(temporaryPath_.c_str());
    temporaryPath_.clear();
}

void SnapshotFile::Fail(const std::wstring& reason, const wchar_t* condition, SourceLine line)
{
    Discard();
    ReportSnapshotFailure(path_, reason, condition, line);
}

void SnapshotFile::FailWithSystemError(DWORD errorCode, const wchar_t* condition, SourceLine line)
{
    Fail(SystemReason(errorCode), condition, line);
}

void SnapshotFile::Write(const void* data, DWORD bytes)
{
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, bytes, &written, nullptr)) {
        FailWithSystemError(GetLastError(), L"WriteFile");
    }
    // A full disk may show as a short count rather than an error.
    if (written != bytes) {
        Fail(FormatText(L"only %lu of %lu bytes were written (%ls)", static_cast<unsigned long>(written),
                        static_cast<unsigned long>(bytes), SystemReason(ERROR_DISK_FULL).c_str()),
             L"WriteFile");
    }
}

void SnapshotFile::Commit()
{
    const wchar_t* condition = nullptr;
    const DWORD error = ReplaceWithTemporary(path_, temporaryPath_, file_, condition);
    if (error != ERROR_SUCCESS) FailWithSystemError(error, condition);
    committed_ = true;
    temporaryPath_.clear();
}

bool WriteFileReplacing(const std::wstring& path, std::wstring& failure, const std::function<DWORD(HANDLE)>& write)
{
    std::wstring temporaryPath;
    UniqueFileHandle file;
    const wchar_t* condition = nullptr;
    failure = OpenTemporaryFile(path, temporaryPath, file, condition);
    if (!failure.empty()) return false;
    DWORD error = write(file.get());
    if (error == ERROR_SUCCESS) error = ReplaceWithTemporary(path, temporaryPath, file, condition);
    if (error == ERROR_SUCCESS) return true;
    file.reset();
    DeleteFileW(temporaryPath.c_str());
    failure = SystemReason(error);
    return false;
}
