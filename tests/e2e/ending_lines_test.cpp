// The one line on standard error that tells a job's log why a run ended, and
// the crashes it tells of: every exception nothing handled, the program's own
// breakpoints, and the faults a program handles on purpose.

#include "echo_target.h"
#include "supervision.h"
#include "text_encoding.h"
#include "verbose_log.h"

#include <doctest.h>

#include <cstdlib>

namespace {

// A run without the verbose log: what a job's log gets.
ProcessResult QuietRun(const std::vector<std::wstring>& fixture, const std::vector<std::wstring>& options)
{
    return RunProgram(ToolPath(), Join(FixtureProgram(fixture), options), 120000);
}

std::string FileName(const std::wstring& path)
{
    const std::string text = WideToUtf8(path);
    return text.substr(text.find_last_of("\\/") + 1);
}

// The fixture's "site KIND 0xOFFSET 0xBASE" and "started PID" lines.
struct FaultSite {
    unsigned long long offset = 0;
    unsigned long long base = 0;
    std::string processId;
};

FaultSite ReadSite(const std::wstring& report)
{
    FaultSite site;
    const std::vector<std::string> sites = ReportLines(report, "site ");
    const std::vector<std::string> started = ReportLines(report, "started ");
    REQUIRE(sites.size() == 1);
    REQUIRE(started.size() == 1);
    const std::string& line = sites[0];
    const std::size_t offsetAt = line.find(" 0x");
    const std::size_t baseAt = line.find(" 0x", offsetAt + 1);
    REQUIRE(baseAt != std::string::npos);
    site.offset = std::strtoull(line.c_str() + offsetAt + 1, nullptr, 16);
    site.base = std::strtoull(line.c_str() + baseAt + 1, nullptr, 16);
    site.processId = started[0].substr(8);
    return site;
}

}  // namespace

TEST_CASE("every ending but a match says why in one line, the last on stderr; a match says nothing")
{
    const std::wstring directory = MakeTestDirectory(L"ending-lines");
    const std::wstring shot = directory + L"\\timeout.bmp";
    struct Case {
        const char* name;
        std::vector<std::wstring> fixture;
        std::vector<std::wstring> options;
        DWORD code;
        std::string line;
    };
    const Case cases[] = {
        {"the program's own exit code", {L"window=" + UniqueTitle(L"Failing"), L"exit-after=300:42"}, {L"--regex=never", L"--timeout=120"},
         7, "quorvane: the program ended by itself with exit code 42 before a window matched"},
        {"a clean exit before any match", {L"exit-after=300:0"}, {L"--regex=never", L"--timeout=120"}, 7,
         "quorvane: the program ended by itself with exit code 0 before a window matched"},
        // An exit code is not an exception: the program chose it.
        {"an exit with an exception's code", {L"exit-after=300:0xC0000005"}, {L"--regex=never", L"--timeout=120"}, 7,
         "quorvane: the program ended by itself with exit code 0xC0000005 before a window matched"},
        {"the timeout, with its snapshot", {L"window=" + UniqueTitle(L"Slow")},
         {L"--regex=never", L"--timeout=2", L"--timeoutsnapshot=" + shot}, 4,
         "quorvane: timed out after 2 s; snapshot written to " + WideToUtf8(shot)},
        {"a window that ignores the close request", {L"window=" + UniqueTitle(L"Stubborn"), L"ignoreclose"},
         {L"--regex=^Stubborn", L"--closeonmatch=on", L"--timeout=120"}, 5,
         "quorvane: the window was asked to close and did not close within 10 s; the program was ended"},
        {"a match", {L"window=" + UniqueTitle(L"Matched")}, {L"--regex=^Matched", L"--closeonmatch=on", L"--timeout=120"},
         0, ""},
    };
    for (const Case& scenario : cases) {
        CAPTURE(scenario.name);
        ProcessResult result = QuietRun(scenario.fixture, scenario.options);
        CHECK(result.exitCode == scenario.code);
        CHECK(result.standardOutput.empty());
        CHECK(result.standardError == (scenario.line.empty() ? std::string() : scenario.line + "\r\n"));
    }
    // With the verbose log the line still comes last, after the return code.
    SupervisedRun verbose = Supervise(Join(FixtureProgram({L"exit-after=300:42"}), {L"--regex=never", L"--timeout=120"}));
    CHECK(verbose.result.exitCode == 7);
    CHECK(EndsWithReturnCode(verbose, 7));
    CHECK(EndingLine(verbose.result.standardError) ==
          "quorvane: the program ended by itself with exit code 42 before a window matched");
}

TEST_CASE("a crash's line names the exception, the process and the faulting module and offset")
{
    const std::wstring directory = MakeTestDirectory(L"crash-lines");
    struct Case {
        const wchar_t* kind;
        std::string exception;
        // How far past the faulting function's start the fault lies at most;
        // 0 when it faults in a helper of the compiler's (the stack probe).
        unsigned long long within;
        // What a 64-bit process on Wine 10 raises instead: it runs out of
        // stack while it dispatches the overflow, and faults in ntdll. Still
        // a crash, which is what the user is told.
        std::string exceptionOn64BitWine;
    };
    const Case cases[] = {
        {L"crash", "0xC0000005 (access violation)", 0x80, ""},
        {L"divide", "0xC0000094 (integer divide by zero)", 0x80, ""},
        // The program's own breakpoint, which nothing of it handles.
        {L"breakpoint", "0x80000003 (breakpoint)", 0x20, ""},
        {L"fastfail", "0xC0000409 (stack buffer overrun or fast fail)", 0x20, ""},
        {L"overflow", "0xC00000FD (stack overflow)", 0, "0xC0000005 (access violation)"},
        // The C runtime's abort() raises nothing: the debugger's breakpoint on
        // it stops the program inside the runtime, told as Windows names a
        // fatal application exit.
        {L"abort", "0x40000015 (abort() called)", 0, ""},
        {L"terminate", "0x40000015 (abort() called)", 0, ""},
    };
    const std::string image = FileName(FixturePath());
    for (const Case& scenario : cases) {
        CAPTURE(WideToUtf8(scenario.kind));
        const std::wstring report = directory + L"\\" + scenario.kind + L".txt";
        DeleteFileW(report.c_str());
        ProcessResult result = QuietRun({L"window=" + UniqueTitle(L"Faulting"), L"report=" + report,
                                         L"fault-after=300:" + std::wstring(scenario.kind)},
                                        {L"--regex=never", L"--timeout=120"});
        CHECK(result.exitCode == 6);
        const FaultSite site = ReadSite(report);
        const std::string& text = result.standardError;
        CAPTURE(text);
        const std::string process = " in " + image + " (process " + site.processId + ") at ";
        std::string head = "quorvane: the program crashed: exception " + scenario.exception + process;
        const std::string head64 = "quorvane: the program crashed: exception " + scenario.exceptionOn64BitWine + process;
        if (RunningUnderWine() && site.base > 0xFFFFFFFFull && !scenario.exceptionOn64BitWine.empty() &&
            text.compare(0, head64.size(), head64) == 0) {
            head = head64;
        }
        REQUIRE(text.compare(0, head.size(), head) == 0);
        REQUIRE(text.size() > head.size() + 2);
        CHECK(text.compare(text.size() - 2, 2, "\r\n") == 0);
        const std::string where = text.substr(head.size(), text.size() - head.size() - 2);
        if (scenario.exception.compare(0, 10, "0x40000015") == 0) {
            // In the runtime the fixture links, where modules can be listed.
            CHECK((where.compare(0, 13, "msvcrt.dll+0x") == 0 || where.compare(0, 2, "0x") == 0));
        }
        // A fault in a helper of the compiler's or the system's (the stack
        // probe, ntdll's dispatch, the runtime's abort) has no site of the
        // fixture's to check.
        if (scenario.within == 0) continue;
        // The module's name and the offset in it; a 64-bit tool on Wine cannot
        // list a 32-bit process's modules, and gives the address alone, which
        // must then be as right.
        unsigned long long offset = 0;
        const std::string inModule = image + "+0x";
        if (where.compare(0, inModule.size(), inModule) == 0) {
            offset = std::strtoull(where.c_str() + inModule.size(), nullptr, 16);
        } else {
            REQUIRE(where.compare(0, 2, "0x") == 0);
            offset = std::strtoull(where.c_str() + 2, nullptr, 16) - site.base;
        }
        CHECK(offset >= site.offset);
        CHECK(offset < site.offset + scenario.within);
    }
}

TEST_CASE("a program's own handler sees its breakpoints, and a fault it handles counts unless handledfaults is off")
{
    const std::wstring directory = MakeTestDirectory(L"handled-faults");
    struct Case {
        const char* name;
        const wchar_t* kind;
        std::vector<std::wstring> options;
        DWORD code;
        bool caught;
    };
    const Case cases[] = {
        {"a breakpoint the program handles", L"caught-breakpoint", {}, 7, true},
        {"IsBadReadPtr's own access violation, counted", L"badread", {}, 6, false},
        {"IsBadReadPtr's own access violation, with handledfaults off", L"badread", {L"--handledfaults=off"}, 7, true},
        {"an access violation nothing handles, with handledfaults off", L"crash", {L"--handledfaults=off"}, 6, false},
    };
    for (const Case& scenario : cases) {
        CAPTURE(scenario.name);
        const std::wstring report = directory + L"\\" + scenario.kind + L".txt";
        DeleteFileW(report.c_str());
        ProcessResult result = QuietRun({L"window=" + UniqueTitle(L"Handling"), L"report=" + report,
                                         L"fault-after=300:" + std::wstring(scenario.kind), L"exit-after=1500:3"},
                                        Join(scenario.options, {L"--regex=never", L"--timeout=120"}));
        CAPTURE(result.standardError);
        CHECK(result.exitCode == scenario.code);
        CHECK(ReportLines(report, "caught").size() == (scenario.caught ? 1u : 0u));
        if (scenario.code == 7) {
            CHECK(result.standardError ==
                  "quorvane: the program ended by itself with exit code 3 before a window matched\r\n");
        }
    }
}
