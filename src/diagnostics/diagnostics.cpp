#include "diagnostics/diagnostics.h"

#include "diagnostics/standard_streams.h"

#include <cstdarg>
#include <string>

namespace {

constexpr DWORD kMessageBufferChars = 101;

// Written once by the entry point before any other thread exists.
const wchar_t* IssueTrackerAddress = L"";
bool (*VerboseLogOn)() = nullptr;

}  // namespace

void ConfigureDiagnostics(const wchar_t* issueTrackerAddress, bool (*verboseLogOn)())
{
    IssueTrackerAddress = issueTrackerAddress != nullptr ? issueTrackerAddress : L"";
    VerboseLogOn = verboseLogOn;
}

void CheckWin32(const wchar_t* apiName, int success, int line)
{
    if (success) return;
    DWORD errorCode = GetLastError();
    ReportErrorAndExit(apiName, errorCode, line);
}

void ReportErrorAndExit(const wchar_t* apiName, DWORD errorCode, int line)
{
    PrintText(StandardStream::Error, L"Report @ %ls\n", IssueTrackerAddress);
    PrintErrorAndExit(apiName, errorCode, line);
}

void PrintErrorAndExit(const wchar_t* apiName, DWORD errorCode, int line)
{
    wchar_t message[kMessageBufferChars] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, errorCode, 0, message,
                                  kMessageBufferChars, nullptr);
    if (length != 0) {
        PrintText(StandardStream::Error, L"error: 0x%x on line %d in %ls - %ls", errorCode, line, apiName,
                  message);
    } else {
        DWORD formatError = GetLastError();
        PrintText(StandardStream::Error, L"error: 0x%x on line %d in %ls (FormatMessage failed with 0x%x)\n",
                  errorCode, line, apiName, formatError);
    }
    ExitProcess(1);
}

void VerifyOrDie(const wchar_t* condition, int holds, int line)
{
    if (holds) return;
    std::wstring format = L"Terminating program on line %d: condition %ls\n";
    format += L"Report @ ";
    format += IssueTrackerAddress;
    format += L"\n";
    PrintText(StandardStream::Error, format.c_str(), line, condition);
    ExitProcess(1);
}

int VerboseLog(const wchar_t* format, ...)
{
    if (VerboseLogOn == nullptr || !VerboseLogOn()) return 0;
    std::wstring line = L"verbose: ";
    line += format;
    line += L"\n";
    va_list arguments;
    va_start(arguments, format);
    std::wstring text = FormatText(line.c_str(), arguments);
    va_end(arguments);
    WriteText(StandardStream::Error, text);
    return static_cast<int>(text.size());
}

namespace {

DWORD WINAPI ReportStackOverflow(void*)
{
    VerifyOrDie(L"Stack overflow: a regular expression went deeper than the thread's stack", 0, __LINE__);
    return 1;
}

LONG CALLBACK StackOverflowHandler(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // The faulting thread has almost no stack left: report from a fresh one.
    HANDLE reporter = CreateThread(nullptr, 64 * 1024, ReportStackOverflow, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (reporter != nullptr) WaitForSingleObject(reporter, INFINITE);
    ExitProcess(1);
}

}  // namespace

void InstallStackOverflowReport()
{
    AddVectoredExceptionHandler(1, StackOverflowHandler);
}
