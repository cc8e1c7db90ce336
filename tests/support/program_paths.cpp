#include "program_paths.h"

#include <windows.h>

std::wstring BinDirectory()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory = path;
    return directory.substr(0, directory.find_last_of(L"\\/"));
}

std::wstring ToolPath() { return BinDirectory() + L"\\quorvane.exe"; }
std::wstring FixturePath()
{
    // QV_FIXTURE picks another build's fixture: a 64-bit tool runs the
    // end-to-end tests on the 32-bit fixture too.
    wchar_t overridden[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QV_FIXTURE", overridden, MAX_PATH) > 0) return overridden;
    return BinDirectory() + L"\\qvfixture.exe";
}
std::wstring ProbePath() { return BinDirectory() + L"\\diagnostics_probe.exe"; }
