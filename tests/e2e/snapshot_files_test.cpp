// Snapshot files from whole runs: a path that can never be written ends the
// run at once, before the program starts; a .png path gives a PNG.

#include "supervision.h"

#include "host_shell.h"

#include <doctest.h>

#include <memory>
#include <regex>

TEST_CASE("a snapshot path that can never be written ends the run with 1 before the program starts")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-path");
    // All cases share this report and none deletes it, so a fixture started by one case would also
    // fail the FileExists check of those after it.
    const std::wstring report = directory + L"\\report.txt";
    struct Case {
        const char* name;
        std::wstring option;
        std::wstring path;
    };
    const Case cases[] = {
        {"a mistyped folder for the timeout snapshot", L"--timeoutsnapshot=", directory + L"\\no such\\hung.bmp"},
        {"a device as the match snapshot", L"--regexsnapshot=", L"COM1"},
        {"a folder as the crash snapshot", L"--crashsnapshot=", directory},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // A timeout far beyond the bound: only a check at the start ends this in time.
        std::vector<std::wstring> options = FixtureProgram({L"window=" + UniqueTitle(L"Never"), L"report=" + report});
        for (const std::wstring& option : {std::wstring(L"--regex=never matches this"), std::wstring(L"--timeout=600"),
                                           c.option + c.path}) {
            options.push_back(option);
        }
        SupervisedRun run = Supervise(options, 120000);
        CHECK_FALSE(run.result.timedOut);
        CHECK(run.result.exitCode == 1);
        // The ids are read from the verbose event lines, so an empty list means no process was
        // logged. The absent report confirms it from the fixture's side.
        CHECK(run.treeProcessIds.empty());
        CHECK_FALSE(FileExists(report));
        // The text stops at the colon because the reason after it differs from case to case.
        const std::string line = "Snapshot file \"" + WideToUtf8(c.path) + "\" cannot be written: ";
        CHECK_MESSAGE(run.result.standardError.find(line) != std::string::npos, run.result.standardError);
        // The line number is matched as any digits, so edits to the tool's source do not break the
        // test.
        CHECK(std::regex_search(run.result.standardError,
                                std::regex("\r\nTerminating program on line [0-9]+: condition Snapshot Path\r\n")));
    }
}

TEST_CASE("a .png snapshot path gives a PNG of the desktop, opaque")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-png");
    // The upper-case extension also checks that the format is chosen without regard to case.
    const std::wstring shot = directory + L"\\match.PNG";
    std::vector<std::wstring> options = FixtureProgram({L"window=" + UniqueTitle(L"Png me")});
    for (const wchar_t* option : {L"--regex=^Png me", L"--closeonmatch=on", L"--timeout=60"}) options.push_back(option);
    options.push_back(L"--regexsnapshot=" + shot);
    SupervisedRun run = Supervise(options);
    CHECK(run.result.exitCode == 0);
    // On a 1920 by 1080 primary screen the expected answer is "PNG 1920 1080 true", so one
    // comparison covers format, size and opacity.
    const std::string size = std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " " +
                             std::to_string(GetSystemMetrics(SM_CYSCREEN));
    CHECK(IdentifyFormat(shot, "%m %w %h %[opaque]") == "PNG " + size + " true");
}

TEST_CASE("two runs writing one snapshot path at once both end with their own outcome, and the file is whole")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-two-runs");
    const std::wstring shot = directory + L"\\shared.bmp";
    // Both runs are started before either is waited for, otherwise their writes could not overlap.
    // The pointers keep each CapturedRun in place when the vector grows.
    std::vector<std::unique_ptr<CapturedRun>> runs;
    for (int run = 0; run < 2; ++run) {
        std::vector<std::wstring> options = FixtureProgram({L"window=" + UniqueTitle(L"Shared")});
        options.push_back(L"--regex=never matches this");
        // Neither run can match and both have the same timeout, which brings their snapshot writes
        // close together.
        options.push_back(L"--timeout=3");
        options.push_back(L"--timeoutsnapshot=" + shot);
        runs.push_back(std::make_unique<CapturedRun>(JoinCommandLine(ToolPath(), options)));
        REQUIRE(runs.back()->started());
    }
    for (auto& run : runs) {
        // Waiting for the first run does not hold up the second, which goes on by itself
        // meanwhile.
        const ProcessResult result = run->Finish(120000);
        CHECK_FALSE(result.timedOut);
        CHECK(result.exitCode == 4);
        // Each run tells its own timeout, and nothing else.
        CHECK(result.standardError == "quorvane: timed out after 3 s; snapshot written to " + WideToUtf8(shot) + "\r\n");
    }
    std::string why;
    // Checked only after both runs have ended, when no write is still under way. A file mixed from
    // two writes could show up as a header or size that disagrees, and the reason is printed.
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
}
