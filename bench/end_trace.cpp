#include "bench_figures.h"

#include "bench_common.h"
#include "stamped_run.h"

#include <cstdio>

// ---- the end trace -----------------------------------------------------
//
// Not a figure: where the end of a run goes. One quorvane run with verbose
// on, its standard error read through a pipe and each line stamped on the
// shared clock as it arrives; printed against the target's exit stamp.

namespace {

constexpr int kTracedRuns = 3;

bool TraceOneRun(int run, std::vector<std::string>& out)
{
    const std::wstring stampsPath = WorkFile(L"stamps-trace.txt");
    DeleteFileW(stampsPath.c_str());
    StampedRun traced;
    std::string why;
    if (!RunStamped(QuorvaneCommand(QuoteArgument(L"stamps=" + stampsPath), {L"--verbose=on"}), traced, why)) {
        Fail("end trace: " + why);
        return false;
    }
    TargetStamps stamps;
    if (!ReadTargetStamps(stampsPath, stamps)) return false;
    const std::uint64_t launch = traced.launch, end = traced.end;
    const std::vector<StampedLine>& lines = traced.lines;

    char text[512];
    std::snprintf(text, sizeof text, "  run %d: launch %+.2f ms, target start %+.2f ms, target exit 0.00 ms, end %+.2f ms",
                  run + 1, StampDifferenceMs(launch, stamps.exit), StampDifferenceMs(stamps.start, stamps.exit),
                  StampDifferenceMs(end, stamps.exit));
    out.push_back(text);
    // The start, against the launch: where the first processes come up.
    for (const StampedLine& line : lines) {
        if (line.stamp > stamps.start) break;
        const bool landmark = line.text.find("CREATE_PROCESS") != std::string::npos ||
                              line.text.find("DebugLoopMain") != std::string::npos ||
                              line.text.find("starting...") != std::string::npos;
        if (!landmark) continue;
        std::snprintf(text, sizeof text, "    launch %+8.2f ms  %s", StampDifferenceMs(line.stamp, launch),
                      line.text.substr(0, 100).c_str());
        out.push_back(text);
    }
    std::snprintf(text, sizeof text, "    launch %+8.2f ms  (the target's first instruction of main)",
                  StampDifferenceMs(stamps.start, launch));
    out.push_back(text);
    for (const StampedLine& line : lines) {
        const double offset = StampDifferenceMs(line.stamp, stamps.exit);
        // The end, and the last moments before it.
        if (offset < -2.0) continue;
        std::snprintf(text, sizeof text, "    %+8.2f ms  %s", offset, line.text.c_str());
        out.push_back(text);
    }
    std::snprintf(text, sizeof text, "    %+8.2f ms  (the supervisor has ended)", StampDifferenceMs(end, stamps.exit));
    out.push_back(text);
    return true;
}

}  // namespace

std::vector<std::string> EndTrace()
{
    std::vector<std::string> out = {"Trace: quorvane --verbose=on, its lines stamped as they arrive; the start against "
                                    "the launch, the end against the target's exit (ms)"};
    for (int run = 0; run < kTracedRuns; ++run) {
        if (!TraceOneRun(run, out)) Fail("end trace: run " + std::to_string(run + 1) + " failed");
    }
    return out;
}
