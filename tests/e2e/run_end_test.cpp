// Runs that must always end, and end the whole tree: a missing program, a
// missing command interpreter, a nested command line too long for the
// platform, a hand-given internal option, a tree whose nested executive dies
// first, a process detached from the tree's debugger, and a title search that
// backtracks without end.

#include "supervision.h"
#include "verbose_log.h"

#include <doctest.h>

#include <string>

namespace {

bool HasFatalReport(const std::string& log)
{
    return log.find("Report @") != std::string::npos || log.find("Terminating program") != std::string::npos;
}

// Sets an environment variable of this process for the life of the object,
// so that a run started meanwhile inherits it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        wchar_t old[32768] = {};
        hadValue_ = GetEnvironmentVariableW(name, old, 32768) != 0;
        old_ = old;
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, hadValue_ ? old_.c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
    std::wstring old_;
    bool hadValue_ = false;
};

}  // namespace

TEST_CASE("a program that cannot be started gives 7 and says so in one line")
{
    for (const wchar_t* programText : {L"wordpad-not-here.exe", L"C:\\no\\such\\program.exe"}) {
        const std::wstring program = programText;
        CAPTURE(WideToUtf8(program));
        SupervisedRun run = Supervise({L"--program=" + program, L"--regex=x", L"--timeout=60"});
        CHECK(run.result.exitCode == 7);
        const std::string line = Crlf("The program could not be started: " + WideToUtf8(program) + "\n");
        const std::string& log = run.result.standardError;
        const std::size_t at = log.find(line);
        CHECK(at != std::string::npos);
        CHECK(log.find(line, at + 1) == std::string::npos);
        CHECK(EndsWithReturnCode(run, 7));
        CHECK(TreeStillAlive(run).empty());

        // Without verbose the line is all the tool writes (the interpreter
        // has its own word before it).
        ProcessResult quiet = RunProgram(ToolPath(), {L"--program=" + program, L"--timeout=60"});
        CHECK(quiet.exitCode == 7);
        CHECK(quiet.standardError.size() >= line.size());
        CHECK(quiet.standardError.compare(quiet.standardError.size() - line.size(), line.size(), line) == 0);
    }
    // A program that started and ended by itself is not reported so.
    SupervisedRun started = Supervise(Join(FixtureProgram({L"exit-after=200:0"}), {L"--regex=x", L"--timeout=60"}));
    CHECK(started.result.exitCode == 7);
    CHECK(started.result.standardError.find("could not be started") == std::string::npos);

    // Nor is a batch file, which the interpreter runs itself without a
    // process of its own: its exit code is the program's.
    const std::wstring directory = MakeTestDirectory(L"batch-program");
    const std::wstring batch = directory + L"\\ends.bat";
    REQUIRE(WriteFileBytes(batch, "@echo off\r\necho ran> \"%~dp0ran.txt\"\r\nexit /b 3\r\n"));
    ProcessResult ran = RunProgram(ToolPath(), {L"--program=" + batch, L"--regex=x", L"--timeout=60"});
    CHECK(ran.exitCode == 7);
    CHECK(FileExists(directory + L"\\ran.txt"));
    CHECK(ran.standardError.find("could not be started") == std::string::npos);
    CHECK(ran.standardError == "quorvane: the program ended by itself with exit code 3 before a window matched\r\n");
}

TEST_CASE("a run whose command interpreter cannot start ends at once with 7, says so, and leaves nothing")
{
    // The C runtime's system() runs COMSPEC; one that names nothing starts
    // nothing. With no timeout, such a run once waited for ever. The
    // program itself exists: only its interpreter is missing.
    const ScopedEnvironment noInterpreter(L"COMSPEC", L"C:\\no\\such\\folder\\cmd.exe");
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=" + UniqueTitle(L"Never shown")}), {L"--regex=x"}));
    CHECK_FALSE(run.result.timedOut);
    CHECK(run.result.exitCode == 7);
    CAPTURE(run.result.standardError);
    CHECK(run.result.standardError.find("returned with result -1") != std::string::npos);
    CHECK(EndsWithReturnCode(run, 7));
    CHECK(EndingLine(run.result.standardError) == "The program could not be started: " + WideToUtf8(FixturePath()));
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("a nested command line longer than the platform carries is refused with 2")
{
    // The supervisor's own line all but full: the nested line repeats every
    // option and adds the internal one, so it cannot fit.
    std::vector<std::wstring> options = {L"--program=" + FixturePath(), L"--timeout=30"};
    const std::wstring report = MakeTestDirectory(L"long-nested") + L"\\report.txt";
    options.push_back(L"--args=report=" + report);
    while (JoinCommandLine(ToolPath(), options).size() + 6 < 32750) options.push_back(L"--x=1");
    const std::wstring commandLine = JoinCommandLine(ToolPath(), options);
    REQUIRE(commandLine.size() < 32767);
    ProcessResult result = RunCommand(commandLine, 60000);
    CHECK(result.exitCode == 2);
    CHECK_FALSE(result.timedOut);
    CHECK(result.standardOutput.empty());
    const std::string& log = result.standardError;
    CAPTURE(log);
    CHECK(log.find("The options make a command line of ") == 0);
    CHECK(log.find(" characters for the nested executive, longer than the 32766 that Windows carries.\r\n") !=
          std::string::npos);
    CHECK(ReportLines(report, "started ").empty());
}

TEST_CASE("--shutdownevent given by hand is refused with 2 at once")
{
    const std::wstring report = MakeTestDirectory(L"hand-shutdown") + L"\\report.txt";
    for (const wchar_t* value : {L"1A4", L"4", L"FFFFFFFF"}) {
        CAPTURE(WideToUtf8(value));
        ProcessResult result =
            RunProgram(ToolPath(), {L"--program=" + FixturePath(), L"--args=window=x report=" + report,
                                    std::wstring(L"--shutdownevent=") + value, L"--timeout=5"},
                       30000);
        CHECK(result.exitCode == 2);
        CHECK_FALSE(result.timedOut);
        CHECK(result.standardOutput.empty());
        CHECK(result.standardError ==
              Crlf("The option --shutdownevent is for internal use only: a supervisor gives it to the copy it "
                   "starts.\n"));
    }
    CHECK(ReportLines(report, "started ").empty());
}

TEST_CASE("a tree whose nested executive dies before the target starts ends the run with 7")
{
    // The interpreter the nested executive starts is the fixture, which ends
    // its parent, the nested executive, and then itself: nothing of the tree
    // is left before any target began.
    ScopedEnvironment interpreter(L"COMSPEC", FixturePath());
    ScopedEnvironment killParent(L"QVFIXTURE_KILL_PARENT", L"1");
    SupervisedRun run = Supervise({L"--program=" + FixturePath(), L"--regex=x", L"--timeout=120"}, 90000);
    CHECK_FALSE(run.result.timedOut);
    CHECK(run.result.exitCode == 7);
    CHECK(run.result.elapsedMs < 60000);
    CHECK_FALSE(HasFatalReport(run.result.standardError));
    CHECK(run.treeProcessIds.size() == 2);
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("a process that the tree detached from its debugger does not outlive the run")
{
    const std::wstring report = MakeTestDirectory(L"detached") + L"\\report.txt";
    SupervisedRun run = Supervise(Join(FixtureProgram({L"detach-child=" + report}), {L"--regex=x", L"--timeout=120"}));
    CHECK(run.result.exitCode == 7);
    CHECK_FALSE(HasFatalReport(run.result.standardError));
    const std::vector<std::string> detached = ReportLines(report, "detached ");
    REQUIRE(detached.size() == 1);
    const DWORD child = static_cast<DWORD>(std::stoul(detached[0].substr(9)));
    CHECK(WaitUntil([child] { return !IsProcessAlive(child); }, 10000));
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("a title search that backtracks without end still ends the run at its timeout")
{
    // Catastrophic backtracking over a 40-character title: its search takes
    // all the steps it is given and the title is passed over, and the run
    // ends with 4 and its snapshot soon after the timeout, not after a wait
    // for a watch that is busy.
    const std::wstring shot = MakeTestDirectory(L"stuck-search") + L"\\timeout.bmp";
    std::vector<std::wstring> options = FixtureProgram({L"window=" + std::wstring(39, L'a') + L"!"});
    options.insert(options.end(), {L"--regex=^(a+)+$", L"--timeout=5", L"--timeoutsnapshot=" + shot, L"--verbose=1"});
    CapturedRun captured(JoinCommandLine(ToolPath(), options));
    REQUIRE(captured.started());
    // The snapshot is in place once the timeout has decided the run: the end
    // is timed from there, so that the tool's start on a busy machine is not
    // in the figure.
    CHECK(WaitUntil([&] { return FileExists(shot); }, kEventWaitMs, 10));
    const DWORD decidedAt = GetTickCount();
    CHECK(WaitUntil([&] { return captured.HasExited(); }, kEventWaitMs, 10));
    const DWORD endMs = GetTickCount() - decidedAt;
    const SupervisedRun run = Supervised(captured.Finish(kEventWaitMs));
    CHECK(run.result.exitCode == 4);
    std::string why;
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
    CHECK(run.result.elapsedMs >= 5000);
    // The old end waited 5 s for the stuck thread after the decision; now the
    // end gives it under a second, and a busy machine 3 s more.
    CAPTURE(endMs);
    CHECK(endMs < 4000);
    CHECK(EndsWithReturnCode(run, 4));
    CHECK(TreeStillAlive(run).empty());
}
