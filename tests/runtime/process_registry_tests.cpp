// The registry of spawned processes and its watcher threads, with real
// fixture processes registered the way the debugger thread registers its
// debuggees. The endings that decide the run's outcome, and the capacity
// limit, run in the runtime probe.

#include "runtime_harness.h"

#include "debugger/process_monitor.h"
#include "debugger/process_registry.h"

#include <doctest.h>

#include <algorithm>
#include <vector>


namespace {

std::vector<DWORD> WithAnchors(const RegistryView& before, std::vector<DWORD> entries)
{
    std::vector<DWORD> ids(before.ids.begin(), before.ids.begin() + kAnchorEntries);
    ids.insert(ids.end(), entries.begin(), entries.end());
    return ids;
}

bool IsRegistered(DWORD processId)
{
    const std::vector<DWORD> ids = ReadRegistry().ids;
    return std::find(ids.begin(), ids.end(), processId) != ids.end();
}

bool WaitForCount(LONG count)
{
    return WaitUntil([count] { return ReadRegistry().count == count; }, kEventWaitMs);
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
    // The chain is named by the first registrations of this program, the
    // anchors' and those of earlier tests; the slots' moves below leave it.
    const RunChain chain = CopyRunChain();
    REQUIRE(chain.nestedExecutive == before.ids[0]);
    REQUIRE(chain.target != 0);
    const HANDLE thirdHandle = registered.processes[kAnchorEntries + 2];
    const HANDLE secondHandle = registered.processes[kAnchorEntries + 1];

    // The first of them ends: the last entry takes its slot, and the chain's
    // names stay as they were.
    REQUIRE(TerminateProcess(first.handle(), 0));
    REQUIRE(WaitForCount(kAnchorEntries + 2));
    RegistryView now = ReadRegistry();
    CHECK(now.ids == WithAnchors(before, {third.processId(), second.processId()}));
    CHECK(now.processes[kAnchorEntries] == thirdHandle);
    CHECK(now.processes[kAnchorEntries + 1] == secondHandle);
    const RunChain moved = CopyRunChain();
    CHECK(moved.nestedExecutive == chain.nestedExecutive);
    CHECK(moved.interpreters[0] == chain.interpreters[0]);
    CHECK(moved.interpreters[1] == chain.interpreters[1]);
    CHECK(moved.target == chain.target);

    // The last entry ending moves nothing.
    REQUIRE(TerminateProcess(second.handle(), 0));
    REQUIRE(WaitForCount(kAnchorEntries + 1));
    now = ReadRegistry();
    CHECK(now.ids == WithAnchors(before, {third.processId()}));
    CHECK(now.processes[kAnchorEntries] == thirdHandle);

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
    CHECK(IsRegistered(third.processId()));
    CHECK_FALSE(IsRegistered(selfEnding.processId()));
}

TEST_CASE("a process is watched after the registering side has closed its own handle")
{
    EnsureRegistry();
    const LONG before = ReadRegistry().count;
    StartedProcess fixture = StartFixtureProcess({L"stay"});
    REQUIRE(fixture.process != nullptr);
    const DWORD processId = fixture.processId;
    RegisterProcess(fixture.process, processId);
    // The debug loop's handle is closed by the platform when the event is
    // continued; the watcher must not depend on it.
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

TEST_CASE("a process that ended before it was registered is removed as usual")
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

TEST_CASE("the tree's end is decided once no process but the nested executive is left, in either order, and the decision sends its quit to the thread named for it")
{
    struct Case {
        const wchar_t* order;
        bool matched;
        const char* decidedAtFirstEnd;
        const char* outcome;
    };
    const Case cases[] = {
        // The staying one, registered first, stands for the nested executive.
        {L"remaining-first", false, "1", "7"},
        {L"remaining-first", true, "1", "0"},  // a title matched during the run
        // The nested executive ended first: the tree runs on until the rest ends.
        {L"ending-first", false, "0", "7"},
    };
    for (const Case& c : cases) {
        CAPTURE(WideToUtf8(c.order));
        CAPTURE(c.matched);
        std::vector<std::wstring> arguments = {L"last-exit", c.order};
        if (c.matched) arguments.push_back(L"matched");
        const ProcessResult result = RunRuntimeProbe(arguments);
        CAPTURE(result.standardOutput);
        CAPTURE(result.standardError);
        CHECK(result.exitCode == 0);
        auto values = ProbeValues(result);
        CHECK(values["registered"] == "2");
        CHECK(values["decided-at-first-end"] == c.decidedAtFirstEnd);
        CHECK(values["decided"] == "1");
        CHECK(values["outcome"] == c.outcome);
        CHECK(values["remaining-ended"] == "1");
        const DWORD remaining = static_cast<DWORD>(std::stoul(values["remaining"]));
        const DWORD ending = static_cast<DWORD>(std::stoul(values["ending"]));
        CHECK_FALSE(IsProcessAlive(remaining));
        if (std::string(c.decidedAtFirstEnd) == "1") {
            // The process ended by the tree's end saw the outcome decided and
            // left its entry for the end's join.
            CHECK(values["count-after"] == "1");
            CHECK(values["entry-after"] == values["remaining"]);
            CHECK(result.standardError.find(Crlf("verbose: Last Child Process Exited, id 0x" + Hex(ending) + "\n")) !=
                  std::string::npos);
            CHECK(result.standardError.find(Crlf("Removing monitor for process id 0x" + Hex(remaining) + "\n")) ==
                  std::string::npos);
        } else {
            CHECK(values["count-after"] == "0");
            CHECK(result.standardError.find(Crlf("verbose: Last Child Process Exited, id 0x" + Hex(remaining) +
                                                 "\n")) != std::string::npos);
        }
    }
}

TEST_CASE("the removal that leaves no entry ends the tree: a nested executive that ends at once ends the run")
{
    const ProcessResult result = RunRuntimeProbe({L"single-exit"});
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    CHECK(values["registered"] == "1");
    CHECK(values["watcher-running"] == "1");  // it decided the tree's end, and stays for the end
    CHECK(values["count-after"] == "0");
    CHECK(values["decided"] == "1");
    CHECK(values["outcome"] == "7");
    CHECK(result.standardError.find("verbose: Removing monitor for process id 0x") != std::string::npos);
    CHECK(result.standardError.find("Last Child Process Exited") != std::string::npos);
}

TEST_CASE("once the outcome is decided, a process that ends leaves the registry and the others alone")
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

TEST_CASE("processes are watched in groups, a thread for each 63: every ending across the groups is seen once, and the last one ends the tree")
{
    const ProcessResult result = RunRuntimeProbe({L"groups"}, 4 * kEventWaitMs);
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    const unsigned long ending = std::stoul(values["ending"]);
    // With the stand-in for the nested executive, more than one group is full.
    CHECK(ending + 1 > 2 * kProcessesPerWatcher);
    CHECK(values["registered"] == std::to_string(ending + 1));
    CHECK(values["watchers"] == std::to_string((ending + 1 + kProcessesPerWatcher - 1) / kProcessesPerWatcher));
    CHECK(values["decided-before-last"] == "0");
    CHECK(values["decided"] == "1");
    CHECK(values["outcome"] == "7");
    CHECK(values["count-after"] == "1");
    CHECK(values["entry-after"] == values["remaining"]);
    CHECK(values["watchers-after"] == values["watchers"]);
    // Each ending once, in the log too; the tree's end once, at the last.
    std::size_t removals = 0;
    for (std::size_t at = result.standardError.find("verbose: Removing monitor for process id 0x");
         at != std::string::npos; at = result.standardError.find("verbose: Removing monitor for process id 0x", at + 1)) {
        ++removals;
    }
    CHECK(removals == ending);
    const std::string lastExitLine = "verbose: Last Child Process Exited, id 0x";
    const std::size_t lastExit = result.standardError.find(lastExitLine);
    CHECK(lastExit != std::string::npos);
    CHECK(result.standardError.find(lastExitLine, lastExit + 1) == std::string::npos);
}

TEST_CASE("the registry holds its full capacity, in both builds; one more live process ends the run with one clear line")
{
    const ProcessResult result = RunRuntimeProbe({L"capacity"}, 120000);
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    CHECK(MaxSpawnedProcesses >= 1028);  // 1,024 children beside the chain of four
    // No thread per process: the 32-bit address space holds them all.
    CHECK(values["registered"] == std::to_string(MaxSpawnedProcesses));
    CHECK(values["watchers"] ==
          std::to_string((MaxSpawnedProcesses + kProcessesPerWatcher - 1) / kProcessesPerWatcher));
    CHECK(values["decided"] == "1");
    CHECK(values["outcome"] == "1");
    CHECK(result.standardError == Crlf("quorvane: the program's process tree had " +
                                       std::to_string(MaxSpawnedProcesses + 1) + " processes alive at once, more than the " +
                                       std::to_string(MaxSpawnedProcesses) +
                                       " Quorvane can watch; the program was ended\n"));
}
