// The gate that the run's end closes before the process ends: it waits for
// the work in flight, within its bound, and lets no work start after it; and
// the title monitor's scans keep to it.

#include "runtime_harness.h"

#include "bounded_waits.h"
#include "platform/work_gate.h"

#include <doctest.h>

namespace {

// Work on another thread, held inside the gate until it is let go; it notes
// whether it had left when the end returned.
struct HeldWork {
    WorkGate* gate = nullptr;
    UniqueHandle inside{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle letGo{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    volatile LONG left = 0;
    bool entered = false;
    UniqueHandle thread;
};

DWORD WINAPI HoldWork(void* parameter)
{
    HeldWork& work = *static_cast<HeldWork*>(parameter);
    work.entered = EnterWorkGate(*work.gate);
    SetEvent(work.inside.get());
    if (!work.entered) return 1;
    WaitForSingleObject(work.letGo.get(), INFINITE);
    InterlockedExchange(&work.left, 1);
    LeaveWorkGate(*work.gate);
    return 0;
}

// Starts the work and returns once it is inside the gate.
void StartHeldWork(HeldWork& work, WorkGate& gate)
{
    work.gate = &gate;
    work.thread.reset(CreateThread(nullptr, 0, HoldWork, &work, 0, nullptr));
    REQUIRE(work.thread.valid());
    REQUIRE(WaitForSingleObject(work.inside.get(), kEventWaitMs) == WAIT_OBJECT_0);
    REQUIRE(work.entered);
}

// Enters and leaves on a thread of its own: whether work may start there.
DWORD WINAPI TryWork(void* gate)
{
    if (!EnterWorkGate(*static_cast<WorkGate*>(gate))) return 0;
    LeaveWorkGate(*static_cast<WorkGate*>(gate));
    return 1;
}

bool WorkMayStart(WorkGate& gate)
{
    UniqueHandle thread(CreateThread(nullptr, 0, TryWork, &gate, 0, nullptr));
    REQUIRE(thread.valid());
    REQUIRE(WaitForSingleObject(thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
    DWORD started = 2;
    GetExitCodeThread(thread.get(), &started);
    return started == 1;
}

// Lets held work go, one after the other, once the gate refuses new work:
// the close has begun, and waits for them.
struct ReleaseOnClose {
    WorkGate* gate;
    HeldWork* works[2];
    volatile LONG sawClose = 0;
};

DWORD WINAPI ReleaseWhenClosed(void* parameter)
{
    ReleaseOnClose& release = *static_cast<ReleaseOnClose*>(parameter);
    const bool closed = WaitUntil(
        [&release] {
            if (!EnterWorkGate(*release.gate)) return true;
            LeaveWorkGate(*release.gate);
            return false;
        },
        kEventWaitMs, 1);
    InterlockedExchange(&release.sawClose, closed ? 1 : 0);
    for (HeldWork* work : release.works) SetEvent(work->letGo.get());
    return 0;
}

}  // namespace

TEST_CASE("the end's close of a work gate: it waits for the work in flight, and no work starts after it")
{
    SUBCASE("an idle gate closes at once, also after work has come and gone")
    {
        WorkGate gate;
        OpenWorkGate(gate);
        CHECK(WorkMayStart(gate));
        CHECK(WorkMayStart(gate));
        CHECK(CloseWorkGate(gate, 0));
        CHECK_FALSE(WorkMayStart(gate));
        CHECK(CloseWorkGate(gate, 0));  // closing again changes nothing
        CHECK_FALSE(WorkMayStart(gate));
    }
    SUBCASE("work in flight is waited for to its end, the last of several passers included")
    {
        WorkGate gate;
        OpenWorkGate(gate);
        HeldWork first, second;
        StartHeldWork(first, gate);
        StartHeldWork(second, gate);
        // Both are let go only once the close has begun, so it waits for them.
        ReleaseOnClose release{&gate, {&first, &second}};
        UniqueHandle releaser(CreateThread(nullptr, 0, ReleaseWhenClosed, &release, 0, nullptr));
        REQUIRE(releaser.valid());
        CHECK(CloseWorkGate(gate, kEventWaitMs));
        CHECK(first.left == 1);
        CHECK(second.left == 1);
        CHECK_FALSE(WorkMayStart(gate));
        CHECK(WaitForSingleObject(releaser.get(), kEventWaitMs) == WAIT_OBJECT_0);
        CHECK(release.sawClose == 1);
        CHECK(WaitForSingleObject(first.thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
        CHECK(WaitForSingleObject(second.thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
    }
    SUBCASE("work that outlasts the bound is left, and the gate stays closed")
    {
        WorkGate gate;
        OpenWorkGate(gate);
        HeldWork work;
        StartHeldWork(work, gate);
        CHECK_FALSE(CloseWorkGate(gate, 200));
        CHECK(work.left == 0);
        CHECK_FALSE(WorkMayStart(gate));
        // Once the work has left, a later close finds the gate closed.
        SetEvent(work.letGo.get());
        CHECK(WaitForSingleObject(work.thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
        CHECK(CloseWorkGate(gate, 0));
        CHECK_FALSE(WorkMayStart(gate));
    }
}

TEST_CASE("after its work gate is closed, the title monitor matches nothing more")
{
    const std::wstring before = UniqueTitle(L"gate before");
    const std::wstring after = UniqueTitle(L"gate after");
    FixtureRun fixture({L"window=" + before}, Registration::Registered);
    const HWND window = fixture.WaitForWindow(before);
    REQUIRE(window != nullptr);
    ProgramOptions& options = FreshSettings();
    SetPattern(options, ExactTitlePattern(after));
    options.closeonmatch = true;
    options.frequency = 0;  // a scan every few milliseconds
    WorkGate gate;
    OpenWorkGate(gate);
    TitleMonitorRun monitor(gate);
    CHECK_FALSE(monitor.EndedWithin(500));
    REQUIRE(CloseWorkGate(gate, kEventWaitMs));

    // The title that would match comes after the close: no scan sees it.
    REQUIRE(SetWindowTextW(window, after.c_str()));
    REQUIRE(TitleOf(window) == after);
    CHECK_FALSE(monitor.EndedWithin(1500));
    CHECK(fixture.ReportLines("close ").empty());
    CHECK(monitor.Stop());
}

TEST_CASE("a scan looks at the end's gate between windows: once the gate closes it stops at the next window, and the close waits only for the window in hand")
{
    const ProcessResult result = RunRuntimeProbe({L"gate-between-windows"});
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    auto values = ProbeValues(result);
    CHECK(values["gate-closed-during-scan"] == "1");
    // The matching window after the held one is not examined.
    CHECK(values["scan-matched"] == "0");
    CHECK(values["later-close-requests"] == "0");
    CHECK(values["match-recorded"] == "0");
    CHECK(values["close-waited-for-scan"] == "1");
}
