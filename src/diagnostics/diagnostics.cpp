/*
 * Writes the program's error reports and verbose lines to standard error, and ends the process
 * after a fatal one. The fatal paths build their text, write it, and meet in ExitAfterFatalReport,
 * which runs the hook at most once and exits with code 1. Verbose lines are formatted, escaped,
 * written and then kept in a ring if one was set up. The settings are plain globals read without a
 * lock, so they belong before the start of other threads.
 */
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
// Its inserts ("%1") stay as they are: there are no arguments to put there,
// and without the flag FormatMessageW fails for such a text.
std::wstring SystemMessageText(DWORD errorCode, DWORD& formatError)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Read at once, before the string's allocation or LocalFree can change the last error.
    formatError = length == 0 ? GetLastError() : ERROR_SUCCESS;
    std::wstring message;
    if (length != 0 && text != nullptr) message.assign(text, length);
    if (text != nullptr) LocalFree(text);
    return message;
}

// Written once by the entry point before any other thread exists.
const wchar_t* ReportRecipient = L"";
// While this is null, as before ConfigureDiagnostics, VerboseLog writes nothing.
bool (*VerboseLogOn)() = nullptr;

void (*FatalReportHook)(const std::wstring&) = nullptr;
// Goes from 0 to 1 once and never back; whoever makes that change runs the hook.
volatile LONG FatalReportHookEntered = 0;

// The verbose log's last lines, a ring; written and read under its lock.
struct VerboseTail {
    CRITICAL_SECTION lock;
    unsigned capacity = 0;
    std::vector<std::wstring> lines;
    // The slot to overwrite next, which is the oldest line once the ring is full; it stays 0 while
    // the ring is filling. With capacity 3 and A, B, C kept, D replaces A and this becomes 1.
    std::size_t next = 0;
};
VerboseTail* KeptTail = nullptr;

void KeepInTail(const std::wstring& text)
{
    VerboseTail* tail = KeptTail;
    if (tail == nullptr) return;
    std::size_t start = 0;
    EnterCriticalSection(&tail->lock);
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        // Empty lines are not kept, so the closing newlines of a text use up no slot.
        if (end > start) {
            std::wstring line = text.substr(start, end - start);
            if (tail->lines.size() < tail->capacity) {
                tail->lines.push_back(std::move(line));
            } else {
                tail->lines[tail->next] = std::move(line);
                tail->next = (tail->next + 1) % tail->capacity;
            }
        }
        start = end + 1;
    }
    LeaveCriticalSection(&tail->lock);
}

// The fatal report is written: give the run its last word, once, then exit.
[[noreturn]] void ExitAfterFatalReport(const std::wstring& reportText)
{
    // A fatal error raised inside the hook comes back here, finds 1 and goes straight to the exit,
    // so the hook cannot recurse. A second thread failing meanwhile also skips the hook, and its
    // exit does not wait for the hook to finish.
    if (FatalReportHook != nullptr && InterlockedExchange(&FatalReportHookEntered, 1) == 0) {
        FatalReportHook(reportText);
    }
    ExitProcess(1);
}

}  // namespace

void ConfigureDiagnostics(const wchar_t* reportRecipient, bool (*verboseLogOn)())
{
    ReportRecipient = reportRecipient != nullptr ? reportRecipient : L"";
    VerboseLogOn = verboseLogOn;
}

void KeepVerboseLogTail(unsigned lines)
{
    // A capacity of 0 would leave no slot to overwrite and make the modulo in KeepInTail divide by
    // zero. The first ring stays for good: a later call changes nothing.
    if (lines == 0 || KeptTail != nullptr) return;
    VerboseTail* tail = new VerboseTail;
    InitializeCriticalSection(&tail->lock);
    tail->capacity = lines;
    // Set last, because KeepInTail and VerboseLogTail take a non-null pointer to mean that the
    // lock and the capacity are ready.
    KeptTail = tail;
}

std::vector<std::wstring> VerboseLogTail()
{
    VerboseTail* tail = KeptTail;
    if (tail == nullptr) return {};
    EnterCriticalSection(&tail->lock);
    // Oldest first: from the next slot to the end, then from the start up to it. With D, B, C
    // stored and next at 1 this gives B, C, D; in a ring still filling the second part is empty.
    std::vector<std::wstring> lines(tail->lines.begin() + static_cast<std::ptrdiff_t>(tail->next), tail->lines.end());
    lines.insert(lines.end(), tail->lines.begin(), tail->lines.begin() + static_cast<std::ptrdiff_t>(tail->next));
    LeaveCriticalSection(&tail->lock);
    return lines;
}

void SetFatalReportHook(void (*hook)(const std::wstring& reportText))
{
    FatalReportHook = hook;
}

std::wstring SystemReason(DWORD errorCode)
{
    DWORD formatError = ERROR_SUCCESS;
    std::wstring reason = SystemMessageText(errorCode, formatError);
    // System messages usually end in a line break, which would split a sentence that quotes the
    // reason.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) {
        reason.pop_back();
    }
    if (!reason.empty()) return reason;
    wchar_t code[32] = {};
    // _snwprintf adds no terminator when the text fills the count; the zeroed last element
    // provides it.
    _snwprintf(code, 31, L"error 0x%lx", static_cast<unsigned long>(errorCode));
    return code;
}

void CheckWin32(const wchar_t* apiName, int success, SourceLine line)
{
    if (success) return;
    // Must stay the first call after the test: writing the report could replace the failed call's
    // error code.
    DWORD errorCode = GetLastError();
    ReportErrorAndExit(apiName, errorCode, line);
}

namespace {

std::wstring ErrorLine(const wchar_t* apiName, DWORD errorCode, int line)
{
    DWORD formatError = ERROR_SUCCESS;
    const std::wstring message = SystemMessageText(errorCode, formatError);
    wchar_t head[512] = {};
    if (!message.empty()) {
        // No newline is added here, as the system's message normally brings its own; the fallback
        // below has to add one.
        _snwprintf(head, 511, L"error: 0x%x on line %d in %ls - ", static_cast<unsigned>(errorCode), line, apiName);
        return head + message;
    }
    _snwprintf(head, 511, L"error: 0x%x on line %d in %ls (FormatMessage failed with 0x%x)\n",
               static_cast<unsigned>(errorCode), line, apiName, static_cast<unsigned>(formatError));
    return head;
}

}  // namespace

void ReportErrorAndExit(const wchar_t* apiName, DWORD errorCode, SourceLine line)
{
    const std::wstring report = L"Report @ " + std::wstring(ReportRecipient) + L"\n";
    WriteText(StandardStream::Error, report);
    const std::wstring error = ErrorLine(apiName, errorCode, line.number);
    WriteText(StandardStream::Error, error);
    ExitAfterFatalReport(report + error);
}

// Differs from ReportErrorAndExit only in leaving out the recipient line, both on standard error
// and in the text for the hook.
void PrintErrorAndExit(const wchar_t* apiName, DWORD errorCode, SourceLine line)
{
    const std::wstring error = ErrorLine(apiName, errorCode, line.number);
    WriteText(StandardStream::Error, error);
    ExitAfterFatalReport(error);
}

void VerifyOrDie(const wchar_t* condition, int holds, SourceLine line)
{
    if (holds) return;
    std::wstring format = L"Terminating program on line %d: condition %ls\n";
    format += L"Report @ ";
    format += ReportRecipient;
    format += L"\n";
    const std::wstring text = FormatText(format.c_str(), line.number, condition);
    WriteText(StandardStream::Error, text);
    ExitAfterFatalReport(text);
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
    // Counted in the format, not in the result, so a newline that ends an argument is still
    // escaped: with "Image: %ls" the count is 0, and a path ending in a line feed shows \x0a. The
    // check against the text's size keeps the subtraction below from wrapping.
    std::size_t ownNewlines = 0;
    while (ownNewlines < formatLength && ownNewlines < text.size() &&
           format[formatLength - 1 - ownNewlines] == L'\n') {
        ++ownNewlines;
    }
    text = EscapeControlCharacters(text.substr(0, text.size() - ownNewlines)) + std::wstring(ownNewlines, L'\n') +
           L"\n";
    WriteText(StandardStream::Error, text);
    KeepInTail(text);
    return static_cast<int>(text.size());
}

void ReportEscapedException(const wchar_t* callbackName, const char* what)
{
    // Fixed buffers: the exception may be a failed allocation.
    // The standard library's texts are ASCII.
    wchar_t whatText[512] = {};
    for (std::size_t index = 0; what != nullptr && what[index] != '\0' && index < 511; ++index) {
        // Through unsigned char, so that a byte above 0x7F is not sign-extended into an unrelated
        // wide character.
        whatText[index] = static_cast<unsigned char>(what[index]);
    }
    wchar_t condition[1024] = {};
    _snwprintf(condition, 1023, L"An exception escaped %ls: %ls", callbackName,
               what != nullptr ? whatText : L"(not a standard exception)");
    // A condition of 0 always fails, so this writes the report, runs the hook and exits; the
    // ExitProcess after it is not reached.
    VerifyOrDie(condition, 0);
    ExitProcess(1);
}
