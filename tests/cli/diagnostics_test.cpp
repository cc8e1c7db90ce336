// The fatal reports and the verbose log, through diagnostics_probe: the exact
// lines on standard error, in their order, and the exit code.

#include <doctest.h>

#include "caller_checks.h"
#include "captured_text.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

// Drives diagnostics_probe as a child process: RunProbe passes it a mode word and that mode's
// arguments, and each case compares the exit code and captured streams with text built here.
// Expected system messages are read from the running system through SystemText, so the cases hold
// in whatever language it speaks. Expected lines are written with a bare newline and go through
// Crlf, because the child's streams arrive with CR LF. Where both lines are expected, the report
// line stands before the error line but after the terminating line.
constexpr DWORD kChildLimitMs = kEventWaitMs;
const std::string kReportLine = "Report @ the maintainers of Quorvane (no public address yet: see the README)\n";

// The default argument is evaluated at the place of the call, so a failure names the test's line
// and not this helper. A child that runs out of time fails here, which is why the cases do not
// look at timedOut themselves.
ProcessResult RunProbe(const std::vector<std::wstring>& arguments, Caller caller = Caller::current())
{
    ProcessResult run = RunProgram(ProbePath(), arguments, kChildLimitMs);
    REQUIRE_AT(caller, !run.timedOut);
    return run;
}

// The system's own text for a code, as FormatMessageW gives it with the
// system's default language; it ends in CR LF. Empty when there is none.
std::string SystemText(DWORD code)
{
    wchar_t text[4096] = {};
    // IGNORE_INSERTS leaves marks such as %1 in the text and makes the null argument list
    // acceptable. On failure, which includes a text too long for the buffer, the length is 0 and
    // the result is an empty string.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  4096, nullptr);
    return WideToUtf8(std::wstring(text, length));
}

}  // namespace

TEST_CASE("fatal report with a system text: report line, then error line, exit 1")
{
    // Both codes are a single digit, so they read the same in decimal, as passed to the probe, and
    // in hexadecimal, as expected in the report.
    for (DWORD code : {2u, 5u}) {
        const std::string text = SystemText(code);
        INFO("code ", code, " text: ", text);
        // Must come before the next line: with fewer than two characters, size() - 2 would wrap
        // round and substr would throw.
        REQUIRE(text.size() > 2);
        REQUIRE(text.substr(text.size() - 2) == "\r\n");
        ProcessResult run = RunProbe({L"checkwin32", L"PostMessage", std::to_wstring(code), L"4321"});
        CHECK(run.exitCode == 1);
        CHECK(run.standardOutput.empty());
        // The system's own CR LF goes through the stream's newline translation
        // as well, so the line ends in CR CR LF.
        CHECK(run.standardError ==
              Crlf(kReportLine + "error: 0x" + (code == 2 ? "2" : "5") + " on line 4321 in PostMessage - " + text));
    }
}

TEST_CASE("fatal report after a real failing call: CreateFile of a missing file")
{
    // The directory exists and only the file is missing, so the call fails with 2 (file not found)
    // and not with 3 (path not found).
    const std::wstring missing = MakeTestDirectory(L"diagnostics-missing") + L"\\no such file.txt";
    ProcessResult run = RunProbe({L"missingfile", missing, L"77"});
    CHECK(run.exitCode == 1);
    CHECK(run.standardOutput.empty());
    CHECK(run.standardError == Crlf(kReportLine + "error: 0x2 on line 77 in CreateFile - " + SystemText(2)));
}

TEST_CASE("fatal report without a system text: the FormatMessage form, exit 1")
{
    // 0x20000001 is a customer code: the system has no text for it and
    // FormatMessageW fails with ERROR_MR_MID_NOT_FOUND (0x13d).
    REQUIRE(SystemText(0x20000001).empty());
    ProcessResult run = RunProbe({L"checkwin32", L"ResumeThread", L"0x20000001", L"12"});
    CHECK(run.exitCode == 1);
    CHECK(run.standardOutput.empty());
    CHECK(run.standardError ==
          Crlf(kReportLine + "error: 0x20000001 on line 12 in ResumeThread (FormatMessage failed with 0x13d)\n"));

    // Lower-case hexadecimal after the literal 0x.
    ProcessResult hex = RunProbe({L"checkwin32", L"OpenThread", L"0x2000ABCD", L"9"});
    CHECK(hex.exitCode == 1);
    CHECK(hex.standardError ==
          Crlf(kReportLine + "error: 0x2000abcd on line 9 in OpenThread (FormatMessage failed with 0x13d)\n"));
}

TEST_CASE("fatal report with a system text that has an insert: the text as the system has it")
{
    // ERROR_BAD_EXE_FORMAT's text names the program as "%1"; with nothing to
    // put there, the text is given with its insert, not lost.
    const std::string text = SystemText(ERROR_BAD_EXE_FORMAT);
    INFO("text: ", text);
    // Secures the premise: without the insert in the text, the comparison below would pass and
    // show nothing about inserts.
    REQUIRE(text.find("%1") != std::string::npos);
    ProcessResult run = RunProbe({L"checkwin32", L"CreateProcess", std::to_wstring(ERROR_BAD_EXE_FORMAT), L"3"});
    CHECK(run.exitCode == 1);
    // ERROR_BAD_EXE_FORMAT is 193, passed to the probe in decimal and shown as 0xc1.
    CHECK(run.standardError == Crlf(kReportLine + "error: 0xc1 on line 3 in CreateProcess - " + text));
}

TEST_CASE("fatal report with the system's longest text: the text whole, however long")
{
    // The code whose text, with the report's own flags, is the longest on this
    // system. Windows has many texts over 100 characters; Wine has none (its
    // longest is 53 characters in English, under 90 in any language), so there
    // this shows the longest it has.
    DWORD longCode = 0;
    std::size_t longest = 0;
    for (DWORD code = 1; code < 16000; ++code) {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER the function stores the address of a buffer of its own in text,
        // hence the cast of the pointer's address; the size of 0 is then only a minimum.
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // Strictly greater, so the lowest code wins among texts of equal length. A code without a
        // text has length 0 and is passed over.
        if (length > longest) {
            longest = length;
            longCode = code;
        }
        // The buffer comes from LocalAlloc and belongs to the caller; it stays null where the code
        // has no text.
        if (text != nullptr) LocalFree(text);
    }
    REQUIRE(longCode != 0);
    const std::string text = SystemText(longCode);
    INFO("code ", longCode, ", ", longest, " characters: ", text);
    ProcessResult run = RunProbe({L"checkwin32", L"CreateProcess", std::to_wstring(longCode), L"5"});
    CHECK(run.exitCode == 1);
    char hex[16];
    // Lower-case digits without padding, the form of the report: code 1000 gives 0x3e8. Codes
    // below 16000 need at most four digits, so 16 bytes are ample.
    wsprintfA(hex, "0x%x", static_cast<unsigned>(longCode));
    CHECK(run.standardError == Crlf(kReportLine + "error: " + hex + " on line 5 in CreateProcess - " + text));
}

TEST_CASE("ReportErrorAndExit with code 0 and PrintErrorAndExit alone")
{
    const std::string successText = SystemText(0);
    REQUIRE_FALSE(successText.empty());
    SUBCASE("report: both lines, error code 0x0 with the system's text for 0")
    {
        ProcessResult run = RunProbe({L"report", L"Quorvane::ProcessMonitorMain::Thread Not Found", L"0", L"188"});
        CHECK(run.exitCode == 1);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError ==
              Crlf(kReportLine + "error: 0x0 on line 188 in Quorvane::ProcessMonitorMain::Thread Not Found - " +
                   successText));
    }
    SUBCASE("print: the error line only")
    {
        ProcessResult run = RunProbe({L"print", L"WaitForDebugEvent", L"0x20000001", L"31"});
        CHECK(run.exitCode == 1);
        // Equality with the error line alone also proves that the report line is absent.
        CHECK(run.standardError ==
              Crlf("error: 0x20000001 on line 31 in WaitForDebugEvent (FormatMessage failed with 0x13d)\n"));
    }
}

TEST_CASE("CheckWin32 and VerifyOrDie on success: nothing written, the caller goes on")
{
    ProcessResult checked = RunProbe({L"checkwin32-ok", L"PostMessage", L"5", L"10"});
    CHECK(checked.exitCode == 0);
    CHECK(checked.standardError.empty());
    // The probe writes this word after the call has come back, so a check that ended the process
    // would leave the output empty.
    CHECK(checked.standardOutput == "returned\r\n");

    // The argument after the text is the condition's value: 1 holds here, and the next case passes
    // 0.
    ProcessResult verified = RunProbe({L"verify", L"Screen Capture Failed", L"1", L"10"});
    CHECK(verified.exitCode == 0);
    CHECK(verified.standardError.empty());
    CHECK(verified.standardOutput == "returned\r\n");
}

TEST_CASE("VerifyOrDie with a false condition: terminating line first, then the report line, exit 1")
{
    // The condition is kept twice: wide for the child's command line, narrow for the comparison
    // with its UTF-8 output.
    const struct {
        const wchar_t* condition;
        const char* shown;
    } cases[] = {
        {L"Screen Capture Failed", "Screen Capture Failed"},
        {L"GetmoduleName returned string longer than MAX_PATH", "GetmoduleName returned string longer than MAX_PATH"},
        // The condition is an argument of the format, never a format itself.
        {L"100% Окно %d %ls", "100% Окно %d %ls"},
    };
    for (const auto& testCase : cases) {
        INFO("condition: ", testCase.shown);
        ProcessResult run = RunProbe({L"verify", testCase.condition, L"0", L"642"});
        CHECK(run.exitCode == 1);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError ==
              Crlf(std::string("Terminating program on line 642: condition ") + testCase.shown + "\n" + kReportLine));
    }
}

TEST_CASE("VerboseLog: one line when on, nothing when off or without settings")
{
    SUBCASE("on: \"verbose: \", the formatted text and a newline; the result counts the characters written")
    {
        ProcessResult run = RunProbe({L"verbose", L"on", L"héllo Окно 标题"});
        CHECK(run.exitCode == 0);
        const std::wstring line = L"verbose: probe 42 says héllo Окно 标题\n";
        CHECK(run.standardError == Crlf(WideToUtf8(line)));
        // The count is in UTF-16 units, with the newline as one: 37 for this line, although its
        // UTF-8 form has 46 bytes before the newline gains its CR.
        CHECK(run.standardOutput == "result=" + std::to_string(line.size()) + "\r\n");
    }
    SUBCASE("off, or no settings at all: nothing written, result 0")
    {
        for (const wchar_t* state : {L"off", L"null"}) {
            INFO("state: ", WideToUtf8(state));
            ProcessResult run = RunProbe({L"verbose", state, L"text"});
            CHECK(run.exitCode == 0);
            CHECK(run.standardError.empty());
            CHECK(run.standardOutput == "result=0\r\n");
        }
    }
}

TEST_CASE("verbose lines show control characters escaped; the format's own closing newlines stay")
{
    // A hexadecimal escape in a literal swallows every hexadecimal digit after it, so the
    // character that follows one here must not be such a digit: '[', 'y' and 'z' are not. In the
    // last row the backslash is a real character of the text, and it is not doubled in the output.
    const struct {
        const char* name;
        std::wstring format, text;
        std::string shown;
    } cases[] = {
        {"an escape sequence", L"title: %ls", L"a\x1b[2Jb", "verbose: title: a\\x1b[2Jb\n"},
        {"line breaks and a tab", L"title: %ls", L"one\r\ntwo\tthree", "verbose: title: one\\x0d\\x0atwo\\x09three\n"},
        {"DEL and a C1 control", L"title: %ls", L"x\x7fy\x9bz", "verbose: title: x\\x7fy\\x9bz\n"},
        {"a newline at the end of the text", L"title: %ls", L"last\n", "verbose: title: last\\x0a\n"},
        {"the format's own newline after the text", L"title: %ls\n", L"t\n", "verbose: title: t\\x0a\n\n"},
        {"printable text, backslashes and non-ASCII unchanged", L"path %ls", L"C:\\x1b \u00e9\u4e2d",
         "verbose: path C:\\x1b \xc3\xa9\xe4\xb8\xad\n"},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        ProcessResult run = RunProbe({L"verbose-line", L"on", c.format, c.text});
        CHECK(run.exitCode == 0);
        // The log adds one newline of its own, so a format that already ends in one gives two,
        // while a newline inside the text shows as \x0a.
        CHECK(run.standardError == Crlf(c.shown));
    }
}

TEST_CASE("an exception thrown inside a callback ends through the fatal report, not std::terminate")
{
    ProcessResult run = RunProbe({L"callback-throws"});
    CHECK(run.exitCode == 1);
    CHECK(run.standardOutput.empty());
    const std::string start = "Terminating program on line ";
    const std::string condition = ": condition An exception escaped ThrowingWindowProc: ";
    const std::string& log = run.standardError;
    CAPTURE(log);
    // The line number and the exception's own text are left open; the start, the condition and the
    // end are compared as fixed pieces.
    CHECK(log.compare(0, start.size(), start) == 0);
    CHECK(log.find(condition) != std::string::npos);
    CHECK(log.size() > kReportLine.size());
    // Compares the tail only: the report line has to be the last thing written.
    CHECK(log.compare(log.size() - Crlf(kReportLine).size(), std::string::npos, Crlf(kReportLine)) == 0);
}
