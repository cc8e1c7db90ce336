// A target that writes its own raw command line (GetCommandLineW) to the file
// "<its own path>.cmdline" and its environment block to
// "<its own path>.environment", each as the UTF-16LE code units themselves
// with no byte order mark (the block with its terminating zeros), and exits
// with 0. It takes no arguments of its own: its
// whole command line is what is under test, and it keeps its report beside
// itself because the tests copy it into folders with awkward names.

#include <windows.h>

#include <string>

namespace {

// Written under a temporary name and moved into place, so a reader never
// takes a half-written file.
bool WriteWhole(const std::wstring& path, const void* data, DWORD bytes)
{
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, data, bytes, &written, nullptr);
    CloseHandle(file);
    return wrote && written == bytes && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

DWORD EnvironmentBlockBytes(const wchar_t* block)
{
    const wchar_t* at = block;
    while (*at != L'\0') at += lstrlenW(at) + 1;
    return static_cast<DWORD>((at - block + 1) * sizeof(wchar_t));
}

}  // namespace

int wmain()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return 2;
    path.resize(length);
    wchar_t* environment = GetEnvironmentStringsW();
    if (environment == nullptr) return 3;
    const bool wroteEnvironment =
        WriteWhole(path + L".environment", environment, EnvironmentBlockBytes(environment));
    FreeEnvironmentStringsW(environment);
    // The command line last: a reader that sees it sees both.
    const wchar_t* line = GetCommandLineW();
    if (!wroteEnvironment) return 4;
    if (!WriteWhole(path + L".cmdline", line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)))) return 5;
    return 0;
}
