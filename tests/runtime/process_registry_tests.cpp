// The registry of spawned processes and its monitor threads, with real
// fixture processes registered the way the debugger thread registers its
// debuggees. The endings that decide the run's outcome, and the capacity
// limit, run in the runtime probe.

#include "runtime_harness.h"

#include "app/project_info.h"
#include "debugger/process_registry.h"

#include <doctest.h>

#include <regex>

namespace {

std::vector<DWORD> WithAnchors(const RegistryView& before, std::vector<DWORD> entries)
{
    std::vector<DWORD> ids(before.ids.begin(), before.ids.begin() + kAnchorEntries);
    ids.insert(ids.end(), entries.begin(), entries.end());
    return ids;
}

bool WaitForCount(LONG count)
{
    return WaitUntil([count] { return ReadRegistry().count == count; }, kEventWaitMs);
}

std::string IssueTracker()
{
    return WideToUtf8(kIssueTrackerAddress);
}

}  // namespace

TEST_CASE("registered fixtures leave the registry as they end, the last entry taking the freed slot")
{
    EnsureRegistry();
    const RegistryView before = ReadRegistry();
    REQUIRE(before.count == kAnchorEntries);

    FixtureRun first({L"stay"}, Registration::Registered);
    FixtureRun second({L"stay"}, Registration::Registered);
    FixtureRun third({L"stay"}, Registration::Registered);
    const RegistryView registered = ReadRegistry();
    REQUIRE(registered.ids == WithAnchors(before, {first.processId(), second.processId(), third.processId()}));
    const HANDLE thirdMonitor = registered.monitors[kAnchorEntries + 2];
    const HANDLE secondMonitor = registered.monitors[kAnchorEntries + 1];

    // The first of them stands among the first four entries; the entry that
    // takes its slot becomes one of the first four.
    REQUIRE(TerminateProcess(first.handle(), 0));
    REQUIRE(WaitForCount(kAnchorEntries + 2));
    RegistryView now = ReadRegistry();
    CHECK(now.ids == WithAnchors(before, {third.processId(), second.processId()}));
    CHECK(now.monitors[kAnchorEntries] == thirdMonitor);
    CHECK(now.monitors[kAnchorEntries + 1] == secondMonitor);
    DWORD firstFour[4] = {};
    CopyFirstRegisteredIds(firstFour);
    CHECK(firstFour[2] == third.processId());
    CHECK(firstFour[3] == second.processId());

    // The last entry ending moves nothing.
    REQUIRE(TerminateProcess(second.handle(), 0));
    REQUIRE(WaitForCount(kAnchorEntries + 1));
    now = ReadRegistry();
    CHECK(now.ids == WithAnchors(before, {third.processId()}));
    CHECK(now.monitors[kAnchorEntries] == thirdMonitor);

    // A process that ends by itself (no kill) is removed the same way. It
    // ends when its only window is closed, which happens only once the
    // registry has been read: a timed exit could come first on a busy machine.
    const std::wstring title = UniqueTitle(L"ends by itself");
    FixtureRun selfEnding({L"window=" + title}, Registration::Registered);
    CHECK(ReadRegistry().ids == WithAnchors(before, {third.processId(), selfEnding.processId()}));
    const HWND window = selfEnding.WaitForWindow(title);
    REQUIRE(window != nullptr);
    REQUIRE(PostMessageW(window, WM_CLOSE, 0, 0));
    DWORD exitCode = 1;
    REQUIRE(selfEnding.WaitExit(kEventWaitMs, &exitCode));
    CHECK(exitCode == 0);
    REQUIRE(WaitForCount(kAnchorEntries + 1));
    CHECK(ReadRegistry().ids == WithAnchors(before, {third.processId()}));
    CHECK(IsRegisteredProcess(third.processId()));
    CHECK_FALSE(IsRegisteredProcess(selfEnding.processId()));
}

TEST_CASE("a monitor keeps watching after the registering side has closed its own handle")
{
    EnsureRegistry();
    const LONG before = ReadRegistry().count;
    StartedProcess fixture = StartFixtureProcess({L"stay"});
    REQUIRE(fixture.process != nullptr);
    const DWORD processId = fixture.processId;
    RegisterProcess(fixture.process, processId);
    // The debug loop's handle is closed by the platform when the event is
    // continued; the monitor must not depend on it.
    CloseHandle(fixture.process);
    fixture.process = nullptr;
    CHECK(ReadRegistry().count == before + 1);

    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    REQUIRE(process != nullptr);
    TerminateProcess(process, 0);
    WaitForSingleObject(process, kEventWaitMs);
    CloseHandle(process);
    CHECK(WaitUntilUnregistered(processId));
    CHECK(ReadRegistry().count == before);
}

TEST_CASE("a process that ended before its monitor ran is removed as usual")
{
    EnsureRegistry();
    const LONG before = ReadRegistry().count;
    // Without windows or pending actions the fixture exits at once.
    StartedProcess ended = StartFixtureProcess({});
    REQUIRE(ended.process != nullptr);
    DWORD exitCode = 1;
    REQUIRE(ended.WaitExit(kEventWaitMs, &exitCode));
    REQUIRE(exitCode == 0);

    RegisterProcess(ended.process, ended.processId);
    CHECK(WaitUntilUnregistered(ended.processId));
    CHECK(ReadRegistry().count == before);
}

TEST_CASE("the removal that leaves one entry decides the outcome and ends the process that is left")
{
    struct Case {
        const wchar_t* order;
        bool matched;
        const char* outcome;
    };
    const Case cases[] = {
        {L"ending-first", false, "7"},     // the remaining entry moves into slot 0 first
        {L"remaining-first", false, "7"},
        {L"ending-first", true, "0"},      // a title matched during the run
    };
    for (const Case& c : cases) {
        CAPTURE(WideToUtf8(c.order));
        CAPTURE(c.matched);
        std::vector<std::wstring> arguments = {L"last-exit", c.order};
        if (c.matched) arguments.push_back(L"matched");
        const ProcessResult result = RunRuntimeProbe(arguments);
        CAPTURE(result.standardOutput);
        CAPTURE(result.standardError);
        // The probe runs on after the ending: nothing ended it with ExitProcess.
        CHECK(result.exitCode == 0);
        auto values = ProbeValues(result);
        CHECK(values["registered"] == "2");
        CHECK(values["remaining-ended"] == "1");
        CHECK(values["decided"] == "1");
        CHECK(values["outcome"] == c.outcome);
        CHECK(values["shutdown-event-set"] == "1");
        // The ended process's own monitor saw the outcome decided and left
        // the registry alone.
        CHECK(values["count-after"] == "1");
        CHECK(values["entry-after"] == values["remaining"]);
        const DWORD remaining = static_cast<DWORD>(std::stoul(values["remaining"]));
        const DWORD ending = static_cast<DWORD>(std::stoul(values["ending"]));
        CHECK_FALSE(IsProcessAlive(remaining));
        CHECK(result.standardError.find(Crlf("verbose: Last Child Process Exited, id 0x" + Hex(ending) + "\n")) !=
              std::string::npos);
        CHECK(result.standardError.find(Crlf("Removing monitor for process id 0x" + Hex(remaining) + "\n")) ==
              std::string::npos);
    }
}

TEST_CASE("the removal that leaves no entry decides nothing")
{
    const ProcessResult result = RunRuntimeProbe({L"single-exit"});
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    CHECK(values["registered"] == "1");
    CHECK(values["monitor-exit"] == "0");
    CHECK(values["count-after"] == "0");
    CHECK(values["decided"] == "0");
    CHECK(values["shutdown-event-set"] == "0");
    CHECK(result.standardError.find("verbose: Removing monitor for process id 0x") != std::string::npos);
    CHECK(result.standardError.find("Last Child Process Exited") == std::string::npos);
}

TEST_CASE("once the outcome is decided, a monitor whose process ends leaves the registry and the others alone")
{
    const ProcessResult result = RunRuntimeProbe({L"decided-first"});
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    CHECK(values["registered"] == "2");
    CHECK(values["count-after"] == "2");
    CHECK(values["remaining-alive"] == "1");
    CHECK(values["outcome"] == "4");
}

TEST_CASE("a 261st live registration ends the process with a report naming the limit")
{
    const ProcessResult result = RunRuntimeProbe({L"capacity"});
    CHECK(result.exitCode == 1);
    CHECK(result.standardOutput == Crlf("registered 260\n"));
    const std::regex report("Terminating program on line [0-9]+: condition [^\r\n]*260[^\r\n]*limit[^\r\n]*\r\n"
                            "Report @ " + IssueTracker() + "\r\n");
    CHECK_MESSAGE(std::regex_match(result.standardError, report), result.standardError);
}
