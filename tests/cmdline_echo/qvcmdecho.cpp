// A target that writes its own raw command line (GetCommandLineW) to the file
// "<its own path>.cmdline", as the UTF-16LE code units themselves with no
// byte order mark, and exits with 0. It takes no arguments of its own: its
// whole command line is what is under test, and it keeps its report beside
// itself because the tests copy it into folders with awkward names.

#include <windows.h>

#include <string>

int wmain()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return 2;
    path.resize(length);
    path += L".cmdline";
    const wchar_t* line = GetCommandLineW();
    const DWORD bytes = static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t));
    // Written under a temporary name and moved into place, so a reader never
    // takes a half-written file.
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, line, bytes, &written, nullptr);
    CloseHandle(file);
    if (!wrote || written != bytes) return 4;
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 5;
    return 0;
}
