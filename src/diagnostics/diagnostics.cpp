#include "diagnostics/diagnostics.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/control_characters.h"
#include "diagnostics/standard_streams.h"

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

// The system's text for a code, whole however long: the system sizes the
// buffer. Empty when it has none, with FormatMessageW's error in `formatError`.
std::wstring SystemMessageText(DWORD errorCode, DWORD& formatError)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                        errorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    formatError = length == 0 ? GetLastError() : ERROR_SUCCESS;
    std::wstring message;
    if (length != 0 && text != nullptr) message.assign(text, length);
    if (text != nullptr) LocalFree(text);
    return message;
}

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
    DWORD formatError = ERROR_SUCCESS;
    const std::wstring message = SystemMessageText(errorCode, formatError);
    if (!message.empty()) {
        PrintText(StandardStream::Error, L"error: 0x%x on line %d in %ls - %ls", errorCode, line, apiName,
                  message.c_str());
    } else {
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
    va_list arguments;
    va_start(arguments, format);
    std::wstring text = FormatText(line.c_str(), arguments);
    va_end(arguments);
    // The format's own closing newlines stay; every other control character,
    // which can only come from an argument, is shown escaped.
    const std::size_t formatLength = std::wcslen(format);
    std::size_t ownNewlines = 0;
    while (ownNewlines < formatLength && ownNewlines < text.size() &&
           format[formatLength - 1 - ownNewlines] == L'\n') {
        ++ownNewlines;
    }
    text = EscapeControlCharacters(text.substr(0, text.size() - ownNewlines)) + std::wstring(ownNewlines, L'\n') +
           L"\n";
    WriteText(StandardStream::Error, text);
    return static_cast<int>(text.size());
}

void ReportEscapedException(const wchar_t* callbackName, const char* what)
{
    // Fixed buffers: the exception may be a failed allocation.
    // The standard library's texts are ASCII.
    wchar_t whatText[512] = {};
    for (std::size_t index = 0; what != nullptr && what[index] != '\0' && index < 511; ++index) {
        whatText[index] = static_cast<unsigned char>(what[index]);
    }
    wchar_t condition[1024] = {};
    _snwprintf(condition, 1023, L"An exception escaped %ls: %ls", callbackName,
               what != nullptr ? whatText : L"(not a standard exception)");
    VerifyOrDie(condition, 0, __LINE__);
    ExitProcess(1);
}
