#include "bench_figures.h"

#include "bench_common.h"
#include "window_target.h"

#include "debugger/process_registry.h"
#include "options/program_options.h"
#include "titles/title_read.h"
#include "titles/window_check.h"

#include <algorithm>
#include <string>
#include <vector>

// ---- 5b: scan cost by the size of the tree -----------------------------
// A whole scan as the title monitor runs it, over 10, 100 and 1,000 windows
// of the tree, against its floor: one title message to each of those windows.

namespace {

const int kWindowCounts[] = {10, 100, 1000};
constexpr double kFloorRatioGoal = 1.2;
// "Well within a 1 s period": half of it.
constexpr double kThousandWindowsGoalMs = 500;

// One tree size: the scan and its floor, interleaved round by round.
void MeasureScale(TableSection& section, int windowCount, const TitleWatch& watch)
{
    const std::string label = std::to_string(windowCount) + " windows";
    WindowTarget target(L"scanscale");
    if (!StartWindowTarget("scan scale", windowCount, target)) return;
    Series scanMs, floorMs;
    const int rounds = config.smoke ? 1 : config.runs * 3;
    std::vector<wchar_t> buffer(kFirstReadUnits);
    ScanWindows(watch);  // warms up the paths the scans take
    InterleavedRounds(rounds, 2, [&](int, std::size_t variant) {
        if (variant == 0) {
            const LARGE_INTEGER before = QpcNow();
            const BOOL noMatch = ScanWindows(watch);
            const LARGE_INTEGER after = QpcNow();
            if (!noMatch) Fail("scan scale: a title matched a pattern that matches none");
            scanMs.values.push_back(QpcMilliseconds(after, before));
        } else {
            // The floor: the one message that reads an ordinary title.
            const LARGE_INTEGER before = QpcNow();
            for (HWND window : target.windows) {
                DWORD_PTR copied = 0;
                SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                                    SMTO_ABORTIFHUNG, kTitleReadTimeoutMs, &copied);
            }
            const LARGE_INTEGER after = QpcNow();
            floorMs.values.push_back(QpcMilliseconds(after, before));
        }
    });
    EndWindowTarget("scan scale", target);

    section.lines.push_back(Subheading(label + " of the tree"));
    TableLine scan = MeasuredLine("quorvane scan (ScanWindows), ms", scanMs, FormatMs);
    if (windowCount == 1000 && !scanMs.empty()) {
        scan.goal = "<= 500 ms (well within 1 s)";
        scan.verdict = Verdict(scanMs.max() <= kThousandWindowsGoalMs);
    }
    section.lines.push_back(scan);
    section.lines.push_back(PeerLine("one WM_GETTEXT per window alone", floorMs, scanMs, FormatMs));
    section.lines.push_back(PairRatioLine("scan / one title message per window, paired", scanMs, floorMs,
                                          RatioGoal::MedianAtMost, kFloorRatioGoal));
}

}  // namespace

TableSection ScanScale()
{
    TableSection section;
    section.title = "5b Scan cost by tree size: one whole scan, against one title message per window of the tree";
    static ProgramOptions options;
    if (!ParseNeverMatchingOptions(options)) {
        Fail("scan scale: the options were refused");
        return section;
    }
    static TitleWatch watch;
    watch.settings = &options;
    if (!CompileTitlePattern(options.regex, watch.pattern)) Fail("scan scale: the pattern did not compile");
    for (int windowCount : kWindowCounts) MeasureScale(section, windowCount, watch);
    section.notes.push_back("a scan also passes by every other top-level window of the desktop; the floor");
    section.notes.push_back("sends only to the tree's windows. The registry is read once per scan.");
    return section;
}
