// Whole supervised runs, from the command line to the exit code, on the
// fixture and on a program that ships with Wine.

#include "children_job.h"
#include "echo_target.h"
#include "supervision.h"
#include "verbose_log.h"

#include "caller_checks.h"

#include "options/interpreter_command.h"

#include <doctest.h>

namespace {

std::wstring Path(const std::wstring& directory, const std::wstring& name)
{
    return directory + L"\\" + name;
}

void CheckNothingLeft(const SupervisedRun& run, Caller caller = Caller::current())
{
    CHECK_AT(caller, !run.result.timedOut);
    CHECK_AT(caller, !run.result.pipeHeldOpen);
    CHECK_AT(caller, run.treeProcessIds.size() >= 4);
    CHECK_AT(caller, TreeStillAlive(run).empty());
}

}  // namespace

TEST_CASE("a matching title with closeonmatch ends with 0, a snapshot and a closed window")
{
    const std::wstring directory = MakeTestDirectory(L"match");
    const std::wstring title = UniqueTitle(L"Match me");
    const std::wstring report = Path(directory, L"report.txt");
    const std::wstring shot = Path(directory, L"match.bmp");
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=" + title, L"report=" + report}),
                                       {L"--regex=^Match me", L"--closeonmatch=on", L"--regexsnapshot=" + shot,
                                        L"--timeout=60", L"--frequency=1"}));
    CHECK(run.result.exitCode == 0);
    std::string why;
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
    CHECK(ReportLines(report, "close ").size() == 1);
    CHECK(EndsWithReturnCode(run, 0));
    CheckNothingLeft(run);
}

TEST_CASE("notepad, which ships with Wine, matched and closed")
{
    const std::wstring directory = MakeTestDirectory(L"notepad");
    const std::wstring shot = Path(directory, L"shot.bmp");
    SupervisedRun run = Supervise({L"--program=notepad.exe", L"--regex=Notepad", L"--closeonmatch=on",
                                   L"--regexsnapshot=" + shot, L"--timeout=60"});
    CHECK(run.result.exitCode == 0);
    std::string why;
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
    CheckNothingLeft(run);
}

TEST_CASE("a target that ends before any match gives 7")
{
    SUBCASE("the fixture exits by itself")
    {
        SupervisedRun run = Supervise(Join(FixtureProgram({L"window=" + UniqueTitle(L"Quiet"), L"exit-after=500:0"}),
                                           {L"--regex=never matches this", L"--timeout=60"}));
        CHECK(run.result.exitCode == 7);
        CHECK(EndsWithReturnCode(run, 7));
        CheckNothingLeft(run);
    }
    SUBCASE("a program that does not exist")
    {
        SupervisedRun run = Supervise({L"--program=C:\\no\\such\\program.exe", L"--regex=x", L"--timeout=60"});
        CHECK(run.result.exitCode == 7);
        CHECK(EndsWithReturnCode(run, 7));
        CHECK(TreeStillAlive(run).empty());
    }
}

TEST_CASE("the timeout gives 4 with the timeout snapshot, on time")
{
    const std::wstring directory = MakeTestDirectory(L"timeout");
    SUBCASE("the target still runs")
    {
        const std::wstring shot = Path(directory, L"timeout.bmp");
        SupervisedRun run = Supervise(Join(FixtureProgram({L"window=" + UniqueTitle(L"Slow")}),
                                           {L"--regex=never matches this", L"--timeout=3", L"--timeoutsnapshot=" + shot}));
        CHECK(run.result.exitCode == 4);
        std::string why;
        CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
        CHECK(run.result.elapsedMs >= 3000);
        // On time: the tool's own start under Wine on a loaded machine is in
        // this figure too, so the bound only tells a timeout kept from one
        // that is not.
        CHECK(run.result.elapsedMs < 3000 + 20000);
        CHECK(EndsWithReturnCode(run, 4));
        CheckNothingLeft(run);
    }
    SUBCASE("only a grandchild of the target still runs")
    {
        // The timeout must come once the grandchild runs alone: the chain's
        // starts took more than 3 s on two cores busy with other tests.
        const std::wstring report = Path(directory, L"grandchild.txt");
        SupervisedRun run = Supervise(Join(FixtureProgram({L"spawn", L"spawn", L"stay", L"report=" + report, L"end",
                                                           L"end"}),
                                           {L"--regex=never matches this", L"--timeout=12"}));
        CHECK(run.result.exitCode == 4);
        CHECK(ReportLines(report, "started ").size() == 1);
        CHECK(run.treeProcessIds.size() == 6);
        CheckNothingLeft(run);
    }
}

TEST_CASE("an access violation or any exception left unhandled, anywhere in the tree, gives 6 with the crash snapshot")
{
    const std::wstring directory = MakeTestDirectory(L"crash");
    struct Case {
        const char* name;
        std::vector<std::wstring> fixture;
    };
    const Case cases[] = {
        {"in the target", {L"window=" + UniqueTitle(L"Crashing"), L"crash-after=500"}},
        {"in a grandchild", {L"spawn", L"spawn", L"crash-after=500", L"end", L"stay", L"end", L"stay"}},
        {"caught by the target itself", {L"window=" + UniqueTitle(L"Careful"), L"caught-crash-after=500"}},
        // Any other exception counts once nothing in the program handled it,
        // at its last chance: unsupervised, the program would die of it.
        {"a division by zero in the target", {L"window=" + UniqueTitle(L"Dividing"), L"divide-after=500"}},
        {"a program's own exception in the target",
         {L"window=" + UniqueTitle(L"Raising"), L"raise-after=500:0xE0001234"}},
        {"a stack overflow's code in a child", {L"spawn", L"raise-after=500:0xC00000FD", L"end", L"stay"}},
    };
    for (const Case& scenario : cases) {
        CAPTURE(scenario.name);
        const std::wstring shot = Path(directory, L"crash.bmp");
        DeleteFileW(shot.c_str());
        SupervisedRun run = Supervise(Join(FixtureProgram(scenario.fixture),
                                           {L"--regex=never matches this", L"--timeout=60", L"--crashsnapshot=" + shot}));
        CHECK(run.result.exitCode == 6);
        std::string why;
        CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
        CHECK(EndsWithReturnCode(run, 6));
        CheckNothingLeft(run);
    }
}

TEST_CASE("a window that ignores the close request gives 5 after the grace period")
{
    const std::wstring title = UniqueTitle(L"Stubborn");
    const std::wstring report = Path(MakeTestDirectory(L"stubborn"), L"report.txt");
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=" + title, L"ignoreclose", L"report=" + report}),
                                       {L"--regex=^Stubborn", L"--closeonmatch=on", L"--timeout=120"}));
    CHECK(run.result.exitCode == 5);
    CHECK(ReportLines(report, "close ").size() == 1);
    CHECK(run.result.elapsedMs >= 10000);
    CHECK(run.result.elapsedMs < 60000);
    CHECK(EndsWithReturnCode(run, 5));
    CheckNothingLeft(run);
}

TEST_CASE("the budget running out during the grace period still gives 5")
{
    // The run ends when the budget runs out, before the ten seconds of grace
    // that follow the close request are over: measured from the moment the
    // fixture reports the request, so the start-up of the run does not count.
    // The title comes to match three seconds into the fixture's life, so the
    // budget has some seconds left then on any machine.
    const std::wstring title = UniqueTitle(L"Stubborn");
    const std::wstring report = Path(MakeTestDirectory(L"stubborn-budget"), L"report.txt");
    std::vector<std::wstring> options =
        Join(FixtureProgram({L"window=Waiting " + title, L"ignoreclose", L"title-after=3000:" + title,
                             L"report=" + report}),
             {L"--regex=^Stubborn", L"--closeonmatch=on", L"--timeout=10", L"--frequency=1", L"--verbose=1"});
    CapturedRun tool(JoinCommandLine(ToolPath(), options));
    REQUIRE(tool.started());
    DWORD closeSeen = 0;
    WaitUntil([&] {
        if (closeSeen == 0 && !ReportLines(report, "close ").empty()) closeSeen = GetTickCount();
        return closeSeen != 0 || tool.HasExited();
    }, 2 * kEventWaitMs, 10);
    REQUIRE(closeSeen != 0);
    WaitUntil([&] { return tool.HasExited(); }, 2 * kEventWaitMs, 10);
    const DWORD closeToExit = GetTickCount() - closeSeen;
    const SupervisedRun run = Supervised(tool.Finish(kEventWaitMs));
    CHECK(run.result.exitCode == 5);
    // What was left of the budget, short of the grace period.
    CAPTURE(closeToExit);
    CHECK(closeToExit < 9500);
    CheckNothingLeft(run);
}

TEST_CASE("searchall goes on watching after the tree has ended")
{
    SUBCASE("an unrelated window matches later: 0")
    {
        const std::wstring later = UniqueTitle(L"Elsewhere");
        StartedProcess unrelated = StartFixtureProcess({L"window=waiting " + later, L"title-after=3000:" + later});
        REQUIRE(unrelated.process != nullptr);
        SupervisedRun run = Supervise(Join(FixtureProgram({L"exit-after=200:0"}),
                                           {L"--regex=^" + later + L"$", L"--searchall=on", L"--timeout=30",
                                            L"--frequency=1"}));
        CHECK(run.result.exitCode == 0);
        CHECK(EndsWithReturnCode(run, 0));
        CHECK(IsProcessAlive(unrelated.processId));  // never part of the run
        CheckNothingLeft(run);
    }
    SUBCASE("nothing matches: 4 with the timeout snapshot")
    {
        // The tree must have ended before the timeout: its start alone took
        // seconds on two cores busy with other tests.
        const std::wstring shot = Path(MakeTestDirectory(L"searchall"), L"timeout.bmp");
        SupervisedRun run = Supervise(Join(FixtureProgram({L"exit-after=200:0"}),
                                           {L"--regex=nothing anywhere matches " + UniqueTitle(L"this"),
                                            L"--searchall=on", L"--timeout=10", L"--timeoutsnapshot=" + shot}));
        CHECK(run.result.exitCode == 4);
        std::string why;
        CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
        CHECK(run.result.elapsedMs >= 10000);
        // The log says why a run whose program has gone goes on.
        CHECK(run.result.standardError.find(
                  "verbose: The tree has ended: searchall waits for a match in any window, up to the timeout\r\n") !=
              std::string::npos);
        CHECK(EndingLine(run.result.standardError) == "quorvane: timed out after 10 s; snapshot written to " +
                                                          WideToUtf8(shot));
        CheckNothingLeft(run);
    }
}

TEST_CASE("the first ordinary window is placed where the options say")
{
    const std::wstring title = UniqueTitle(L"Placed");
    const std::wstring report = Path(MakeTestDirectory(L"placed"), L"report.txt");
    std::vector<std::wstring> options =
        Join(FixtureProgram({L"window=" + title, L"report=" + report}),
             {L"--regex=never matches this", L"--x=-10", L"--y=40", L"--width=300", L"--height=200", L"--timeout=120",
              L"--frequency=1", L"--verbose=1"});
    CapturedRun tool(JoinCommandLine(ToolPath(), options));
    REQUIRE(tool.started());
    // The fixture reports every move: wait for the placed rectangle, then
    // let the fixture end by closing its window, so that the run ends with 7.
    const std::string placed = "rect " + WideToUtf8(title) + " -10 40 290 240";
    const bool wasPlaced = WaitUntil([&] {
        const std::vector<std::string> rects = ReportLines(report, "rect ");
        return (!rects.empty() && rects.back() == placed) || tool.HasExited();
    }, 2 * kEventWaitMs, 20);
    const std::vector<std::string> rects = ReportLines(report, "rect ");
    CHECK(wasPlaced);
    REQUIRE(!rects.empty());
    CHECK(rects.back() == placed);
    const HWND window = FindTopLevelWindow(title);
    REQUIRE(window != nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    const SupervisedRun run = Supervised(tool.Finish(kEventWaitMs));
    CHECK(run.result.exitCode == 7);
    CheckNothingLeft(run);
}

TEST_CASE("verbose logs the debug events and ends with the return code and an empty line")
{
    SupervisedRun run = Supervise(Join(FixtureProgram({L"exit-after=300:3"}), {L"--regex=x", L"--timeout=60"}));
    CHECK(run.result.exitCode == 7);
    const std::string& log = run.result.standardError;
    CHECK(log.find("verbose: Got to DebugLoopMain thread code.\r\n") != std::string::npos);
    CHECK(log.find("verbose: Entering debugger loop...\r\n\r\n") != std::string::npos);
    CHECK(log.find("verbose: EXCEPTION_BREAKPOINT\r\n") != std::string::npos);
    CHECK(log.find("verbose: EXIT_PROCESS_DEBUG_EVENT - ExitCode: 0x3\r\n") != std::string::npos);
    CHECK(log.find("verbose: Last Child Process Exited, id 0x") != std::string::npos);
    CHECK(EndsWithReturnCode(run, 7));
}

TEST_CASE("without verbose a supervised run prints nothing but the line that says why it did not succeed")
{
    ProcessResult result = RunProgram(ToolPath(), Join(FixtureProgram({L"exit-after=200:0"}), {L"--regex=x"}));
    CHECK(result.exitCode == 7);
    CHECK(result.standardOutput.empty());
    CHECK(result.standardError == "quorvane: the program ended by itself with exit code 0 before a window matched\r\n");
    ProcessResult matched = RunProgram(
        ToolPath(), Join(FixtureProgram({L"window=" + UniqueTitle(L"Quietly matched")}),
                         {L"--regex=^Quietly matched", L"--closeonmatch=on", L"--timeout=60"}));
    CHECK(matched.exitCode == 0);
    CHECK(matched.standardOutput.empty());
    CHECK(matched.standardError.empty());
}

TEST_CASE("option values reach the nested executive unchanged")
{
    // Spaces, quotes, backslashes before a quote and at the end, "=" and
    // non-ASCII text in one value: the nested executive logs the command it
    // hands to the interpreter, with the value exactly as given here.
    const std::wstring tricky = L"exit-after=100:0 \"quoted x\" b=c \\\" d\\ \u0422\u0451\u4E2D\\";
    SupervisedRun run = Supervise({L"--program=" + FixturePath(), L"--args=" + tricky, L"--regex=x", L"--timeout=60"});
    CHECK(run.result.exitCode == 7);
    const std::string expected =
        WideToUtf8(L"verbose: system(" + BuildInterpreterCommand(FixturePath(), tricky) + L") starting...\r\n");
    CAPTURE(run.result.standardError);
    CHECK(run.result.standardError.find(expected) != std::string::npos);
    CheckNothingLeft(run);
}

namespace {

// Wine now and then refuses a process start while memory is short or many
// processes start beside it (ERROR_INTERNAL_ERROR: the new process died in
// its first moments). The interpreter then reports the program as not found,
// and the run truly says that the program could not be started: 7, its one
// line. Such a run tells nothing of timeouts or crashes; a user is not hurt,
// since the run ends at once with the truth.
bool PlatformRefusedTheFixture(const ProcessResult& run)
{
    return run.exitCode == 7 &&
           EndingLine(run.standardError) == "The program could not be started: " + WideToUtf8(FixturePath());
}

}  // namespace

TEST_CASE("timeouts and crashes never come back as an internal error")
{
    // Rounds whose program the platform refused are run again, a few times
    // at most: more would hide a fault of the tool's behind the platform.
    constexpr int kRefusalsTolerated = 3;
    int wrong = 0;
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        // The two runs of a round side by side: each is its own tool and tree.
        CapturedRun timeoutRun(JoinCommandLine(
            ToolPath(), Join(FixtureProgram({L"window=" + UniqueTitle(L"Waiting")}), {L"--regex=never", L"--timeout=1"})));
        CapturedRun crashRun(
            JoinCommandLine(ToolPath(), Join(FixtureProgram({L"crash-after=100"}), {L"--regex=never"})));
        // Wine now and then refuses to start a process on a loaded machine:
        // the tool itself, or the fixture under it.
        const bool toolRefused = !timeoutRun.started() || !crashRun.started();
        ProcessResult timedOut = timeoutRun.Finish(kEventWaitMs);
        ProcessResult crashed = crashRun.Finish(kEventWaitMs);
        CAPTURE(round);
        CAPTURE(timedOut.standardError);
        CAPTURE(crashed.standardError);
        if ((toolRefused || PlatformRefusedTheFixture(timedOut) || PlatformRefusedTheFixture(crashed)) &&
            refused < kRefusalsTolerated) {
            ++refused;
            MESSAGE("the platform refused to start " << (toolRefused ? "the tool" : "the fixture")
                                                     << "; the round is run again");
            --round;
            continue;
        }
        if (timedOut.exitCode != 4) ++wrong;
        if (crashed.exitCode != 6) ++wrong;
        CHECK(timedOut.exitCode == 4);
        CHECK(crashed.exitCode == 6);
    }
    CHECK(wrong == 0);
}

TEST_CASE("a title whose search cannot finish is passed over, and another window matches")
{
    // The long title's window is made last, so it lies above the other one
    // and every scan meets it first; the other one's title matches only once
    // the long one has been there a good while, so that no scan can match
    // before meeting it, however soon the scans follow the windows' creation.
    const std::wstring plain = UniqueTitle(L"Plain");
    const std::wstring matching = plain + L" END";
    const struct {
        const char* name;
        std::wstring title;
        std::wstring regex;
        std::vector<std::wstring> options;
        std::string passedOver;
    } cases[] = {
        // The standard library's matcher recurses about once per character
        // of `.*`: 400,000 characters are far past the title monitor's stack.
        {"out of stack", L"longtitle=400000:END", L"--regex=.*END", {},
         " in this scan: searching its title of 400003 characters needs more stack than the title monitor has\r\n"},
        // Any window of the desktop is searched then, as it is a target's.
        {"out of stack, searchall", L"longtitle=400000:END", L"--regex=.*END", {L"--searchall=on"},
         " in this scan: searching its title of 400003 characters needs more stack than the title monitor has\r\n"},
        // Catastrophic backtracking: the 2^40 ways to split forty x's between
        // the repetitions would take longer than any run.
        {"backtracking without end", L"longtitle=40:", L"--regex=(x+x+)+y|END", {},
         " in this scan: searching its title of 40 characters took more steps than one search is given\r\n"},
    };
    for (const auto& item : cases) {
        CAPTURE(item.name);
        SupervisedRun run = Supervise(
            Join(FixtureProgram({L"window=" + plain, L"exitonclose", L"title-after=2500:" + matching,
                                 L"window=" + UniqueTitle(L"Long"), item.title}),
                 Join({item.regex, L"--closeonmatch=on", L"--timeout=60"}, item.options)));
        CHECK(run.result.exitCode == 0);
        const std::string& log = run.result.standardError;
        CAPTURE(log.substr(0, 4000));
        const std::size_t passed = log.find(item.passedOver);
        CHECK(passed != std::string::npos);
        CHECK(log.rfind("verbose: Passed over window 0x", passed) != std::string::npos);
        const std::size_t closed = log.find("with title: " + WideToUtf8(matching) + "\r\n");
        CHECK(closed != std::string::npos);
        CHECK(passed < closed);
        CHECK(log.find("Terminating program") == std::string::npos);
        CHECK(EndsWithReturnCode(run, 0));
        CheckNothingLeft(run);
    }
}

TEST_CASE("a search that backtracks without end does not keep the caller from the timeout")
{
    // Catastrophic backtracking: the 2^40 ways to split forty x's between the
    // repetitions would all be tried. The search is given up after its steps
    // and the title passed over, so nothing matches and the run still ends
    // with its timeout.
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=T", L"longtitle=40:foo"}),
                                       {L"--regex=(x*)*zzz", L"--timeout=3"}));
    CHECK(run.result.exitCode == 4);
    // The timeout and the five seconds the watch is given to come back; the
    // rest is slack for a loaded machine.
    CHECK(run.result.elapsedMs < 3000 + 5000 + 20000);
    CHECK(EndsWithReturnCode(run, 4));
    CheckNothingLeft(run);
}

TEST_CASE("a pattern nested as deep as a command line allows is compiled, not a crash")
{
    const std::wstring deep = std::wstring(15000, L'(') + L"x" + std::wstring(15000, L')');
    ProcessResult result = RunProgram(ToolPath(), Join(FixtureProgram({L"exit-after=200:0"}), {L"--regex=" + deep, L"--timeout=30"}));
    CHECK(result.exitCode == 7);
    CHECK(result.standardError == "quorvane: the program ended by itself with exit code 0 before a window matched\r\n");
}
