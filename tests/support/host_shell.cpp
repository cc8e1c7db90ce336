#include "host_shell.h"

#include "test_support.h"

#include <windows.h>

#include <cstring>

std::string UnixPathOf(const std::wstring& windowsPath)
{
    // Wine's own export; Windows has no such call (nor the Unix side at all).
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* unixPath = toUnix(windowsPath.c_str());
    if (unixPath == nullptr) return {};
    std::string path = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return path;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string HostShellOutput(const std::string& script, unsigned timeoutMs)
{
    static LONG counter = 0;
    const std::wstring directory = MakeTestDirectory(L"host-shell-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                     std::to_wstring(InterlockedIncrement(&counter)));
    const std::wstring answerPath = directory + L"\\answer.txt";
    const std::string answer = UnixPathOf(answerPath);
    if (answer.empty()) return "(no answer: not under Wine)";
    const std::string wrapped = "{ " + script + "; } > " + ShellQuoted(answer + ".part") + " 2>&1; mv " +
                                ShellQuoted(answer + ".part") + " " + ShellQuoted(answer);
    // The command line is split by the platform's rules: the script goes in
    // double quotes, its own double quotes escaped (scripts here hold no
    // backslash, which those rules would treat specially before a quote).
    std::wstring commandLine = L"/bin/sh -c \"";
    for (wchar_t c : Utf8ToWide(wrapped)) {
        if (c == L'"') commandLine += L'\\';
        commandLine += c;
    }
    commandLine += L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        return "(no answer: /bin/sh did not start)";
    }
    // Wine starts a Unix program with no process handle and leaves the rest of
    // the structure as the stack had it: a thread "handle" that is closed
    // there may be a handle of this process (seen on Wine 10: a watcher's
    // event, closed under it). Only a started Windows program's are ours.
    if (started.hProcess != nullptr) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    if (!WaitUntil([&] { return FileExists(answerPath); }, timeoutMs, 50)) return "(no answer)";
    std::string text = ReadFileBytes(answerPath);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    DeleteFileW(answerPath.c_str());
    RemoveDirectoryW(directory.c_str());
    return text;
}

std::string IdentifyFormat(const std::wstring& imagePath, const std::string& format)
{
    std::string answer =
        HostShellOutput("identify -format " + ShellQuoted(format) + " " + ShellQuoted(UnixPathOf(imagePath)));
    // ImageMagick 6 (Debian 12) writes a boolean property such as %[opaque] as
    // true or false, ImageMagick 7 (Debian 13) as True or False.
    for (const char* word : {"True", "False"}) {
        const std::size_t length = std::strlen(word);
        for (std::size_t at = answer.find(word); at != std::string::npos; at = answer.find(word, at + length)) {
            const bool wordStart = at == 0 || answer[at - 1] == ' ';
            const bool wordEnd = at + length == answer.size() || answer[at + length] == ' ';
            if (wordStart && wordEnd) answer[at] = static_cast<char>(answer[at] - 'A' + 'a');
        }
    }
    return answer;
}
