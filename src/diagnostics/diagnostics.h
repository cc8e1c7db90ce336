#pragma once
// Fatal checks and the verbose log. A failure is never handled where it
// happens: it is reported on standard error and ends the whole process with
// exit code 1, from whichever thread meets it.

#include <windows.h>

#include <source_location>
#include <string>
#include <vector>

// The source line a fatal report names: its caller's, taken by itself, so
// that no call site writes its own. A number given is taken as it is (a probe
// that checks the report's form).
struct SourceLine {
    int number;
    SourceLine(std::source_location where = std::source_location::current())
        : number(static_cast<int>(where.line()))
    {
    }
    SourceLine(int given) : number(given) {}
};

// What the program tells this floor once, at the start of its entry point,
// before anything can fail: whom the fatal reports name for a fault, and the
// function that says, whenever a line is to be logged, whether the verbose
// log is on (null: never).
void ConfigureDiagnostics(const wchar_t* reportRecipient, bool (*verboseLogOn)());

// Follows a Win32 call at once: on failure reports GetLastError() with the
// call's name (no W suffix) and the caller's source line, then exits.
void CheckWin32(const wchar_t* apiName, int success, SourceLine line = {});

// Writes the report line, then the error line; never returns.
[[noreturn]] void ReportErrorAndExit(const wchar_t* apiName, DWORD errorCode, SourceLine line = {});

// Writes the error line with the system's text for the code; never returns.
[[noreturn]] void PrintErrorAndExit(const wchar_t* apiName, DWORD errorCode, SourceLine line = {});

// The system's text for an error code, without its line end, for a line
// that says why; "error 0x..." when the system has none.
std::wstring SystemReason(DWORD errorCode);

// Guards a condition of the program's own.
void VerifyOrDie(const wchar_t* condition, int holds, SourceLine line = {});

// "verbose: " + the printf-style text + newline on standard error, only when
// the verbose log is on. %ls takes a wide string.
int VerboseLog(const wchar_t* format, ...);

// Keeps the last `lines` lines of the verbose log (with the log on) for
// VerboseLogTail; set once, before the run's threads start.
void KeepVerboseLogTail(unsigned lines);
// The kept lines, oldest first, without their line ends.
std::vector<std::wstring> VerboseLogTail();

// Called once with the text of the first fatal report, after it is written
// and before the process exits, so that the run can still leave its record;
// set once, before the run's threads start. A fatal report from within the
// hook exits at once.
void SetFatalReportHook(void (*hook)(const std::wstring& reportText));
