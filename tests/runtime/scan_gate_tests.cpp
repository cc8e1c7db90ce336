// The scan gate that the run's end closes before the process ends: it waits
// for a scan in flight, within its bound, and lets no scan start after it;
// and the title monitor's scans keep to it.

#include "runtime_harness.h"

#include "titles/scan_gate.h"

#include <doctest.h>

namespace {

// A scan of another thread, held inside the gate until it is let go or its
// own wait runs out; it notes whether it had left when the end returned.
struct HeldScan {
    ScanGate* gate = nullptr;
    UniqueHandle inside{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle letGo{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD holdMs = INFINITE;
    volatile LONG left = 0;
    bool entered = false;
};

DWORD WINAPI HoldScan(void* parameter)
{
    HeldScan& scan = *static_cast<HeldScan*>(parameter);
    scan.entered = EnterScanGate(*scan.gate);
    SetEvent(scan.inside.get());
    if (!scan.entered) return 1;
    WaitForSingleObject(scan.letGo.get(), scan.holdMs);
    InterlockedExchange(&scan.left, 1);
    LeaveScanGate(*scan.gate);
    return 0;
}

// Enters and leaves on a thread of its own: whether a scan may start there.
DWORD WINAPI TryScan(void* gate)
{
    if (!EnterScanGate(*static_cast<ScanGate*>(gate))) return 0;
    LeaveScanGate(*static_cast<ScanGate*>(gate));
    return 1;
}

bool ScanMayStart(ScanGate& gate)
{
    UniqueHandle thread(CreateThread(nullptr, 0, TryScan, &gate, 0, nullptr));
    REQUIRE(thread.valid());
    REQUIRE(WaitForSingleObject(thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
    DWORD started = 2;
    GetExitCodeThread(thread.get(), &started);
    return started == 1;
}

}  // namespace

TEST_CASE("the end's close of the scan gate: it waits for a scan in flight, and no scan starts after it")
{
    SUBCASE("an idle gate closes at once")
    {
        ScanGate gate;
        OpenScanGate(gate);
        CHECK(ScanMayStart(gate));
        CHECK(CloseScanGate(gate, 0));
        CHECK_FALSE(ScanMayStart(gate));
        CHECK(CloseScanGate(gate, 0));  // closing again changes nothing
        CHECK_FALSE(ScanMayStart(gate));
    }
    SUBCASE("a scan in flight is waited for to its end")
    {
        ScanGate gate;
        OpenScanGate(gate);
        HeldScan scan;
        scan.gate = &gate;
        scan.holdMs = 400;  // leaves by itself, while the close waits
        UniqueHandle thread(CreateThread(nullptr, 0, HoldScan, &scan, 0, nullptr));
        REQUIRE(thread.valid());
        REQUIRE(WaitForSingleObject(scan.inside.get(), kEventWaitMs) == WAIT_OBJECT_0);
        REQUIRE(scan.entered);
        CHECK(CloseScanGate(gate, kEventWaitMs));
        CHECK(scan.left == 1);
        CHECK_FALSE(ScanMayStart(gate));
        CHECK(WaitForSingleObject(thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
    }
    SUBCASE("a scan that outlasts the bound is left, and the gate stays closed")
    {
        ScanGate gate;
        OpenScanGate(gate);
        HeldScan scan;
        scan.gate = &gate;
        UniqueHandle thread(CreateThread(nullptr, 0, HoldScan, &scan, 0, nullptr));
        REQUIRE(thread.valid());
        REQUIRE(WaitForSingleObject(scan.inside.get(), kEventWaitMs) == WAIT_OBJECT_0);
        REQUIRE(scan.entered);
        CHECK_FALSE(CloseScanGate(gate, 200));
        CHECK(scan.left == 0);
        CHECK_FALSE(ScanMayStart(gate));
        // Once the scan has left, a later close finds the gate closed.
        SetEvent(scan.letGo.get());
        CHECK(WaitForSingleObject(thread.get(), kEventWaitMs) == WAIT_OBJECT_0);
        CHECK(CloseScanGate(gate, 0));
        CHECK_FALSE(ScanMayStart(gate));
    }
}

TEST_CASE("after the scan gate is closed, the title monitor matches nothing more")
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
    ScanGate gate;
    OpenScanGate(gate);
    TitleMonitorRun monitor(gate);
    CHECK_FALSE(monitor.EndedWithin(500));
    REQUIRE(CloseScanGate(gate, kEventWaitMs));

    // The title that would match comes after the close: no scan sees it.
    REQUIRE(SetWindowTextW(window, after.c_str()));
    REQUIRE(TitleOf(window) == after);
    CHECK_FALSE(monitor.EndedWithin(1500));
    CHECK(fixture.ReportLines("close ").empty());
    CHECK(monitor.Stop());
}
