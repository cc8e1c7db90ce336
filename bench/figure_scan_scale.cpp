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

// What every window would cost a scan on top of its title if it read the
// style and the owner of each (on Wine each a server call for another
// process's window); the scan keeps the owners from one scan to the next and
// reads the style of the tree's windows only.
BOOL CALLBACK ReadStyleAndOwner(HWND window, LPARAM parameter)
{
    DWORD owner = 0;
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    const DWORD thread = GetWindowThreadProcessId(window, &owner);
    // Both results are used, so that neither read can be left out.
    if (style != 0 || thread != 0 || owner != 0) ++*reinterpret_cast<int*>(parameter);
    return TRUE;
}

BOOL CALLBACK PassBy(HWND, LPARAM parameter)
{
    ++*reinterpret_cast<int*>(parameter);
    return TRUE;
}

// One tree size: the scan and its floor, interleaved round by round.
void MeasureScale(TableSection& section, int windowCount, const TitleWatch& watch)
{
    const std::string label = std::to_string(windowCount) + " windows";
    WindowTarget target(L"scanscale");
    if (!StartWindowTarget("scan scale", windowCount, target)) return;
    Series scanMs, floorMs, readsMs, enumerationMs, desktopEnumerationMs;
    const int rounds = config.smoke ? 1 : config.runs * 3;
    std::vector<wchar_t> buffer(kFirstReadUnits);
    std::vector<DWORD> registeredIds;
    ScanWindows(watch, registeredIds);  // warms up the paths the scans take
    InterleavedRounds(rounds, 5, [&](int, std::size_t variant) {
        if (variant == 0) {
            const LARGE_INTEGER before = QpcNow();
            const BOOL noMatch = ScanWindows(watch, registeredIds);
            const LARGE_INTEGER after = QpcNow();
            if (!noMatch) Fail("scan scale: a title matched a pattern that matches none");
            scanMs.values.push_back(QpcMilliseconds(after, before));
        } else if (variant == 1) {
            // The floor: the one message that reads an ordinary title.
            const LARGE_INTEGER before = QpcNow();
            for (HWND window : target.windows) {
                DWORD_PTR copied = 0;
                SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                                    SMTO_ABORTIFHUNG, kTitleReadTimeoutMs, &copied);
            }
            const LARGE_INTEGER after = QpcNow();
            floorMs.values.push_back(QpcMilliseconds(after, before));
        } else {
            // The scan's own enumeration, with and without the reads, and
            // EnumWindows for comparison.
            int visited = 0;
            const LARGE_INTEGER before = QpcNow();
            if (variant == 3) {
                EnumWindows(PassBy, reinterpret_cast<LPARAM>(&visited));
            } else {
                EnumDesktopWindows(GetThreadDesktop(GetCurrentThreadId()), variant == 2 ? ReadStyleAndOwner : PassBy,
                                   reinterpret_cast<LPARAM>(&visited));
            }
            const LARGE_INTEGER after = QpcNow();
            if (visited < windowCount) Fail("scan scale: the enumeration saw fewer windows than the tree shows");
            Series& series = variant == 2 ? readsMs : variant == 3 ? enumerationMs : desktopEnumerationMs;
            series.values.push_back(QpcMilliseconds(after, before));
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
    // What the platform charges any scan that tests each window before its
    // title: the enumeration with the reads, plus the messages, of the same round.
    Series checkFloorMs;
    for (std::size_t round = 0; round < readsMs.values.size() && round < floorMs.values.size(); ++round) {
        checkFloorMs.values.push_back(readsMs.values[round] + floorMs.values[round]);
    }
    const std::string windows = std::to_string(target.desktopWindows) + " windows";
    section.lines.push_back(PeerLine("EnumWindows alone, " + windows, enumerationMs, scanMs, FormatMs));
    section.lines.push_back(PeerLine("EnumDesktopWindows alone, " + windows, desktopEnumerationMs, scanMs, FormatMs));
    section.lines.push_back(PeerLine("EnumDesktopWindows + style and owner reads", readsMs, scanMs, FormatMs));
    section.lines.push_back(PeerLine("the same + one WM_GETTEXT per window", checkFloorMs, scanMs, FormatMs));
    section.lines.push_back(PairRatioLine("scan / that, paired", scanMs, checkFloorMs, RatioGoal::None, 0));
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
    watch.copyTreeIds = &CopyRegisteredIds;
    if (!CompileTitlePattern(options.regex, watch.pattern)) Fail("scan scale: the pattern did not compile");
    for (int windowCount : kWindowCounts) MeasureScale(section, windowCount, watch);
    section.notes.push_back("a scan also passes by every other top-level window of the desktop; the floor");
    section.notes.push_back("sends only to the tree's windows. The registry is read once per scan.");
    section.notes.push_back("EnumWindows alone: the enumeration of every top-level window of the desktop with an");
    section.notes.push_back("empty callback (Wine asks its server whether each listed window still exists);");
    section.notes.push_back("EnumDesktopWindows, which the scan uses, lists the same windows without that question;");
    section.notes.push_back("the reads: GetWindowLongW(GWL_STYLE) and GetWindowThreadProcessId of each (each a server");
    section.notes.push_back("call on Wine); the scan reads a window's owner once, while scans keep listing it, and");
    section.notes.push_back("the style only of the tree's windows, so \"scan / that\" below 1 is what that saves");
    return section;
}
