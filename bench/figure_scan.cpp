/*
 * Times one ScanWindows pass over a target's windows and, beside it, the work a scan is made of,
 * each part on its own: the title messages, the style and owner tests, and the regex search.
 * ScanCost prepares the options and the watch, starts the target, makes one uncounted scan and
 * then measures the scan and its parts in every round. Times and heap allocations are divided by
 * the number of windows. The target has to stay up until the last round, since the parts work on
 * its window handles.
 */
#include "bench_figures.h"

#include "bench_common.h"
#include "allocation_counter.h"
#include "window_target.h"

#include "debugger/process_registry.h"
#include "options/program_options.h"
#include "titles/window_check.h"

#include <algorithm>
#include <regex>

// ---- 5: scan cost ------------------------------------------------------

namespace {

constexpr int kScanWindows = 300;

}  // namespace

TableSection ScanCost()
{
    TableSection section;
    section.title = "5 Scan cost: one scan over " + std::to_string(kScanWindows) +
                    " visible top-level windows of the tree, per window (us)";
    // Static like the watch below, which keeps a pointer to it: the options must live as long as
    // the watch does.
    static ProgramOptions options;
    if (!ParseNeverMatchingOptions(options)) {
        Fail("scan: the options were refused");
        return section;
    }
    WindowTarget target(L"scan");
    if (!StartWindowTarget("scan", kScanWindows, target)) return section;
    static TitleWatch watch;
    watch.settings = &options;
    watch.copyTreeIds = &CopyRegisteredIds;
    if (!CompileTitlePattern(options.regex, watch.pattern)) Fail("scan: the pattern did not compile");
    const std::vector<HWND>& windows = target.windows;
    // At least 1, so that an empty list cannot cause a division by zero. As a double it also keeps
    // fractions in the allocation counts: 150 allocations over 300 windows are 0.5, not 0.
    const double count = static_cast<double>(std::max<std::size_t>(windows.size(), 1));

    // The titles as the target set them, for the search on its own.
    std::vector<std::wstring> titles;
    std::vector<DWORD> treeIds;
    for (HWND window : windows) {
        // The reported length leaves out the terminator, so one unit is added for it. A title of
        // 12 units is read into 13, and the resize brings it back to 12, so that the search sees
        // no trailing null.
        std::wstring title(GetWindowTextLengthW(window) + 1, L'\0');
        title.resize(GetWindowTextW(window, title.data(), static_cast<int>(title.size())));
        titles.push_back(title);
    }
    Series scanUs, allocations, messagesUs, checksUs, searchUs, searchAllocations, compileUs;
    // Kept from search to search, as the window check keeps its own.
    std::match_results<std::wstring::const_iterator> match;
    const int scans = config.smoke ? 1 : config.runs * 3;
    // Allocated before the rounds, so that the timed message loop takes nothing from the heap.
    std::vector<wchar_t> buffer(4096);
    std::vector<DWORD> registeredIds;
    ScanWindows(watch, registeredIds);  // warms up the paths the scans take
    // Each round measures the scan and its parts one right after the other,
    // so that all of them see the same load of the machine.
    for (int scan = 0; scan < scans; ++scan) {
        // The allocation counter is read outside the two clock readings, so its own cost is not in
        // the scan's time.
        const long allocationsBefore = AllocationCount();
        LARGE_INTEGER before = QpcNow();
        const BOOL noMatch = ScanWindows(watch, registeredIds);
        LARGE_INTEGER after = QpcNow();
        const long allocationsAfter = AllocationCount();
        if (!noMatch) Fail("scan: a title matched a pattern that matches none");
        scanUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);
        allocations.values.push_back((allocationsAfter - allocationsBefore) / count);

        // The floor: the two title messages the scan must send, nothing else.
        before = QpcNow();
        for (HWND window : windows) {
            DWORD_PTR length = 0, copied = 0;
            SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTitleReadTimeoutMs, &length);
            // The size passed includes the terminator: a length of 20 asks for 21 units, and one
            // of 5000 is held to the 4096 that the buffer has.
            SendMessageTimeoutW(window, WM_GETTEXT, std::min<DWORD_PTR>(length + 1, buffer.size()),
                                reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, kTitleReadTimeoutMs,
                                &copied);
        }
        after = QpcNow();
        messagesUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);

        // The rest of a candidate's check: its style, its owner, and the
        // owner looked up in the tree's ids, copied once as a scan copies them.
        int registered = 0;
        before = QpcNow();
        CopyTreeIds(watch, treeIds);
        for (HWND window : windows) {
            DWORD owner = 0;
            if ((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0 && GetWindowThreadProcessId(window, &owner) != 0 &&
                std::find(treeIds.begin(), treeIds.end(), owner) != treeIds.end()) {
                ++registered;
            }
        }
        after = QpcNow();
        // Each window must pass all three tests. One that failed early would have skipped the
        // later ones, and the time would come out too low.
        if (registered != static_cast<int>(windows.size())) Fail("scan: a window of the target was not a candidate");
        checksUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);

        int matches = 0;
        const long searchAllocationsBefore = AllocationCount();
        before = QpcNow();
        for (const std::wstring& title : titles) {
            // Summing the results puts each search to use, and the sum must stay 0 for a pattern
            // that matches nothing.
            matches += std::regex_search(title, match, watch.pattern.compiled) ? 1 : 0;
        }
        after = QpcNow();
        // The counter is read before push_back runs, so growth of the series itself is not counted
        // as an allocation of the search.
        searchAllocations.values.push_back((AllocationCount() - searchAllocationsBefore) / count);
        if (matches != 0) Fail("scan: the pattern matched a title");
        searchUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);
    }
    // What a compile of the pattern per title would add to each window.
    for (int compile = 0; compile < scans; ++compile) {
        LARGE_INTEGER before = QpcNow();
        std::wregex pattern(options.regex, std::regex_constants::ECMAScript);
        LARGE_INTEGER after = QpcNow();
        // Not divided by count: with a compile for every title, each window would bear one whole
        // compile, so this is already a figure per window.
        compileUs.values.push_back(QpcMilliseconds(after, before) * 1000.0);
    }
    EndWindowTarget("scan", target);

    section.lines.push_back(MeasuredLine("quorvane scan (ScanWindows)", scanUs, FormatUs));
    TableLine messages = PeerLine("the two title messages alone", messagesUs, scanUs, FormatUs);
    // A scan at 12 us per window against 8 us for the messages is a ratio of 1.5, right at the
    // goal.
    GoalOnRatio(messages, scanUs, messagesUs, 1.5, "quorvane/this <= 1.5");
    section.lines.push_back(messages);
    section.lines.push_back(PeerLine("style, owner and registry test alone", checksUs, scanUs, FormatUs));
    section.lines.push_back(PeerLine("the title search alone (regex_search)", searchUs, scanUs, FormatUs));
    section.lines.push_back(PeerLine("one compile of the pattern (not done)", compileUs, scanUs, FormatUs));
    TableLine allocated =
        MeasuredLine("allocations per window in a scan", allocations, [](double value) { return FormatNumber(value, 2); });
    allocated.goal = "<= 1";
    // Judged by the worst round, not the median: 300 allocations over 300 windows are 1.0 and
    // pass, while a single round with 301 fails.
    if (!allocations.empty()) allocated.verdict = Verdict(allocations.max() <= 1.0);
    section.lines.push_back(allocated);
    section.lines.push_back(PeerLine("allocations per title search alone (regex_search)", searchAllocations,
                                     allocations, [](double value) { return FormatNumber(value, 2); }));
    section.notes.push_back("a scan also passes by every other top-level window of the desktop; the per-window");
    section.notes.push_back("figures divide the whole scan by the " + std::to_string(kScanWindows) + " windows of the tree");
    section.notes.push_back("the allocation left is the search's own repeat counts, which the standard library's");
    section.notes.push_back("regex_search takes from the heap each time; its sub-match arrays and the title are kept");
    return section;
}
