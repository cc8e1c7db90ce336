/*
 * Places a copy of the echo program in a folder and reads back the `.cmdline` and `.environment`
 * files found beside it, as raw wide characters. It also builds the command line to compare with,
 * and lists and removes folder trees. CollectEntries puts a folder before its contents, an order
 * that RemoveTree depends on.
 */
#include "echo_target.h"

#include "test_support.h"

#include <windows.h>

namespace {

bool ReadWideFile(const std::wstring& path, std::wstring& text)
{
    if (!FileExists(path)) return false;
    const std::string bytes = ReadFileBytes(path);
    // A size that is no whole number of characters is refused; an empty file succeeds with empty
    // text.
    if (bytes.size() % sizeof(wchar_t) != 0) return false;
    text.assign(bytes.size() / sizeof(wchar_t), L'\0');
    if (!bytes.empty()) CopyMemory(&text[0], bytes.data(), bytes.size());
    return true;
}

void CollectEntries(const std::wstring& directory, const std::wstring& relative, std::vector<std::wstring>& entries)
{
    WIN32_FIND_DATAW found = {};
    const std::wstring base = relative.empty() ? directory : directory + L"\\" + relative;
    HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        // Following these two entries would make the recursion endless.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        entries.push_back(path);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CollectEntries(directory, path, entries);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::wstring PlaceEchoTarget(const std::wstring& folder)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring target = folder + L"\\qvcmdecho.exe";
    // FALSE lets the copy replace an earlier one; an empty path tells the caller that copying
    // failed.
    if (!CopyFileW((BinDirectory() + L"\\qvcmdecho.exe").c_str(), target.c_str(), FALSE)) return L"";
    return target;
}

bool ReadEchoedLine(const std::wstring& targetPath, std::wstring& line)
{
    return ReadWideFile(targetPath + L".cmdline", line);
}

bool ReadEchoedEnvironment(const std::wstring& targetPath, std::vector<std::wstring>& variables)
{
    std::wstring block;
    if (!ReadWideFile(targetPath + L".environment", block)) return false;
    variables.clear();
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find(L'\0', at);
        // An empty string ends the block: in `A=1\0B=2\0\0` the entries start at 0 and 4, and at 8
        // the end equals the start.
        if (end == std::wstring::npos || end == at) break;
        variables.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

std::wstring ExpectedTargetLine(const std::wstring& program, const std::wstring& args)
{
    // The program is quoted even without spaces and `args` is appended untouched, unlike in
    // JoinCommandLine, which quotes each argument by need.
    return L"\"" + program + L"\"" + (args.empty() ? L"" : L" " + args);
}

std::vector<std::wstring> EntriesUnder(const std::wstring& directory)
{
    std::vector<std::wstring> entries;
    CollectEntries(directory, L"", entries);
    return entries;
}

void RemoveTree(const std::wstring& directory)
{
    std::vector<std::wstring> entries = EntriesUnder(directory);
    // Deepest first: a folder's entries come after it.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::wstring path = directory + L"\\" + *entry;
        // DeleteFileW fails on a folder, which then goes to RemoveDirectoryW; that needs it empty,
        // hence the reverse order.
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    }
    RemoveDirectoryW(directory.c_str());
}

bool RunningUnderWine()
{
    // Wine's ntdll exports this function and the Windows one does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
