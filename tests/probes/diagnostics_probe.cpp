// diagnostics_probe: calls one diagnostics function by its arguments, so a test
// can read what it writes to stderr and the exit code it ends the process with.
// CODE is a number in C notation (decimal, or hexadecimal with 0x); LINE is the
// source line the probe hands over, decimal.
//
//   diagnostics_probe checkwin32 NAME CODE LINE     SetLastError(CODE), then
//                                                    CheckWin32 with a failure
//   diagnostics_probe checkwin32-ok NAME CODE LINE  the same with success; then
//                                                    "returned" on stdout, exit 0
//   diagnostics_probe missingfile PATH LINE         CreateFileW on PATH (meant
//                                                    not to exist), CheckWin32
//                                                    "CreateFile" on the handle
//   diagnostics_probe report NAME CODE LINE         ReportErrorAndExit
//   diagnostics_probe print NAME CODE LINE          PrintErrorAndExit
//   diagnostics_probe verify TEXT HOLDS LINE        VerifyOrDie(TEXT, HOLDS);
//                                                    "returned" on stdout, exit 0
//                                                    when it comes back
//   diagnostics_probe verbose on|off|null TEXT      VerboseLog("probe %d says
//                                                    %ls", 42, TEXT) with the
//                                                    settings' verbose flag on,
//                                                    off, or no settings at all;
//                                                    then "result=N" on stdout
//   diagnostics_probe verbose-line on FORMAT TEXT    VerboseLog(FORMAT, TEXT), the
//                                                    format taking one %ls
//   diagnostics_probe callback-throws               an EnumWindows callback whose
//                                                    body throws std::out_of_range
//                                                    inside the callback boundary;
//                                                    "returned" when it comes back
//
// Exit code 90 on a bad probe command line.

#include "platform/project_info.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

DWORD Number(const wchar_t* text)
{
    return static_cast<DWORD>(std::wcstoul(text, nullptr, 0));
}

int Line(const wchar_t* text)
{
    return static_cast<int>(std::wcstol(text, nullptr, 10));
}

int Returned()
{
    wprintf(L"returned\n");
    fflush(stdout);
    return 0;
}

BOOL CALLBACK ThrowingWindowProc(HWND, LPARAM)
{
    return WithinCallbackBoundary(L"ThrowingWindowProc", [] {
        std::vector<int> none;
        return static_cast<BOOL>(none.at(3));  // std::out_of_range, from the library
    });
}

int Usage()
{
    fwprintf(stderr, L"diagnostics_probe: bad arguments\n");
    return 90;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    // The probe's own lines in UTF-8, like the tool's.
    _setmode(_fileno(stdout), _O_U8TEXT);
    _setmode(_fileno(stderr), _O_U8TEXT);
    if (argc < 2) return Usage();
    const std::wstring mode = argv[1];
    ProgramOptions options;
    Settings = &options;

    if (argc == 5 && (mode == L"checkwin32" || mode == L"checkwin32-ok")) {
        DWORD code = Number(argv[3]);
        int line = Line(argv[4]);
        SetLastError(code);
        CheckWin32(argv[2], mode == L"checkwin32-ok", line);
        return Returned();
    }
    if (argc == 4 && mode == L"missingfile") {
        int line = Line(argv[3]);
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        CheckWin32(L"CreateFile", file != INVALID_HANDLE_VALUE, line);
        return Returned();
    }
    if (argc == 5 && mode == L"report") ReportErrorAndExit(argv[2], Number(argv[3]), Line(argv[4]));
    if (argc == 5 && mode == L"print") PrintErrorAndExit(argv[2], Number(argv[3]), Line(argv[4]));
    if (argc == 5 && mode == L"verify") {
        VerifyOrDie(argv[2], static_cast<int>(Number(argv[3])), Line(argv[4]));
        return Returned();
    }
    if (argc == 4 && mode == L"verbose") {
        const std::wstring state = argv[2];
        if (state == L"on") {
            options.verbose = true;
        } else if (state == L"null") {
            Settings = nullptr;
        } else if (state != L"off") {
            return Usage();
        }
        int result = VerboseLog(L"probe %d says %ls", 42, argv[3]);
        wprintf(L"result=%d\n", result);
        fflush(stdout);
        return 0;
    }
    if (argc == 5 && mode == L"verbose-line" && std::wstring(argv[2]) == L"on") {
        options.verbose = true;
        int result = VerboseLog(argv[3], argv[4]);
        wprintf(L"result=%d\n", result);
        fflush(stdout);
        return 0;
    }
    if (argc == 2 && mode == L"callback-throws") {
        EnumWindows(ThrowingWindowProc, 0);
        return Returned();
    }
    return Usage();
}
