/*
 * Times the writing of the desktop to a bitmap file in two ways and sets other tools beside it.
 * DesktopSnapshot calls WriteDesktopSnapshot again and again in this process for the warm figure.
 * RunSnapshotCosts gets the cold one as the difference between whole runs with and without a
 * snapshot, and ReadPeers loads the times of other commands from a text file, to be compared with
 * the cold cost. A failed sample is reported and left out, so a series can end up empty.
 */
#include "bench_figures.h"

#include "bench_common.h"
#include "stamped_run.h"

#include "capture/desktop_snapshot.h"

#include <algorithm>
#include <cstdio>

// ---- 4: desktop snapshot -----------------------------------------------

namespace {

// Reads pairs of a name and a time in milliseconds and groups the times by name, in the order the
// names first appear: import 210, xwd 40, import 190 give two series, the first holding 210 and
// 190. Without a path the list is empty and nothing is reported; a file that cannot be opened is a
// failure.
std::vector<std::pair<std::string, Series>> ReadPeers()
{
    std::vector<std::pair<std::string, Series>> peers;
    if (config.peers.empty()) return peers;
    FILE* file = _wfopen(config.peers.c_str(), L"r");
    if (file == nullptr) {
        Fail("snapshot peers: cannot read " + Narrow(config.peers));
        return peers;
    }
    char name[64];
    double ms = 0;
    // 63 characters leave room for the terminator in name. Reading stops at the end of the file or
    // at the first pair that does not parse, and what was read until then is kept.
    while (std::fscanf(file, "%63s %lf", name, &ms) == 2) {
        auto found = std::find_if(peers.begin(), peers.end(), [&](const auto& peer) { return peer.first == name; });
        if (found == peers.end()) {
            peers.push_back({name, {}});
            // push_back may move the elements and makes the old end iterator invalid, so found is
            // taken afresh.
            found = peers.end() - 1;
        }
        found->second.values.push_back(ms);
    }
    std::fclose(file);
    return peers;
}

// A run's one snapshot as the run pays it, cold (each run a fresh process,
// its capture the first): the tool's verbose lines from the decision to the
// return code in a run with --timeoutsnapshot, less the same in a run without
// it, pair by pair. The target holds its window until the 2 s timeout.
Series RunSnapshotCosts()
{
    Series costs;
    const std::wstring shot = WorkFile(L"snapshot-run.bmp");
    const std::wstring hold = L"qvbench-snapshot-hold-" + std::to_wstring(GetCurrentProcessId());
    // Nothing sets this event. The handle stays open over all the pairs because the name exists
    // only while some handle to the event does.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, hold.c_str());
    const int pairs = config.smoke ? 1 : config.runs;
    for (int pair = 0; pair < pairs; ++pair) {
        double spans[2] = {};
        bool ok = true;
        // The run without a snapshot comes first, as 0, and the one with it second, as 1. A
        // failure in either gives up the pair, since one half yields no difference.
        for (int with = 0; with < 2 && ok; ++with) {
            // A file left by the pair before would otherwise look like one written by this run.
            DeleteFileW(shot.c_str());
            std::vector<std::wstring> options = {L"--regex=never matches", L"--timeout=2", L"--verbose=on"};
            if (with == 1) options.push_back(L"--timeoutsnapshot=" + shot);
            StampedRun run;
            std::string why;
            const std::wstring arguments = L"window=\"qvbench run snapshot\" hold=" + hold;
            if (!RunStamped(QuorvaneCommand(arguments, options), run, why) || run.exitCode != 4) {
                Fail("snapshot in a run: " + (why.empty() ? "exit code " + std::to_string(run.exitCode) : why));
                ok = false;
                break;
            }
            const std::uint64_t decided = StampOf(run, "Run outcome decided"), returned = StampOf(run, "Return Code was");
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            const bool written = GetFileAttributesExW(shot.c_str(), GetFileExInfoStandard, &data) != 0;
            // A stamp of 0 counts as a missing line. The file must be there in the second run and
            // absent in the first, or the two spans would not differ by exactly one snapshot.
            if (decided == 0 || returned == 0 || written != (with == 1)) {
                Fail("snapshot in a run: no decision and return lines, or the file not as asked");
                ok = false;
                break;
            }
            spans[with] = StampDifferenceMs(returned, decided);
        }
        // 130 ms with the snapshot less 5 ms without it leaves 125 ms. Noise can make a small
        // difference negative, and it is kept as it is.
        if (ok) costs.values.push_back(spans[1] - spans[0]);
    }
    if (never != nullptr) CloseHandle(never);
    return costs;
}

}  // namespace

TableSection DesktopSnapshot()
{
    HDC screen = GetDC(nullptr);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    const std::wstring path = WorkFile(L"snapshot-quorvane.bmp");
    // The supervisor has its title monitor's hidden window when it takes a
    // snapshot; the display driver's set-up is behind it then.
    HWND hidden = CreateWindowExW(0, L"#32770", L"qvbench snapshot", 0xEFFFFFFF, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    Series durations;
    const int runs = config.smoke ? 1 : config.runs + 1;  // the first run warms up and is not counted
    for (int run = 0; run < runs; ++run) {
        // Removed before the clock starts, so that the size check below cannot pass on the file of
        // an earlier round.
        DeleteFileW(path.c_str());
        LARGE_INTEGER before = QpcNow();
        WriteDesktopSnapshot(path);
        LARGE_INTEGER after = QpcNow();
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        // Three bytes a pixel, headers not counted, are the least a whole file may have: 1920 x
        // 1080 x 3 is 6220800 bytes. A smaller or absent file drops the round's time.
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            data.nFileSizeLow < static_cast<DWORD>(width) * height * 3) {
            Fail("snapshot: WriteDesktopSnapshot wrote no whole file");
            continue;
        }
        if (config.smoke || run > 0) durations.values.push_back(QpcMilliseconds(after, before));
    }
    if (hidden != nullptr) DestroyWindow(hidden);
    TableSection section;
    section.title = "4 Desktop snapshot to .BMP, " + std::to_string(width) + " x " + std::to_string(height) +
                    " desktop, " + std::to_string(bits) + " bits per pixel as the platform reports it (ms)";
    section.lines.push_back(MeasuredLine("quorvane WriteDesktopSnapshot, in the process, warm", durations, FormatMs));
    const Series runCosts = RunSnapshotCosts();
    section.lines.push_back(MeasuredLine("quorvane, a run's one snapshot, cold (with less without)", runCosts, FormatMs));
    const auto peers = ReadPeers();
    for (const auto& [name, series] : peers) {
        TableLine line;
        // The peers are whole commands, each a fresh process: against the
        // run's cold snapshot.
        if (name == "import") {
            line = PeerLine("ImageMagick import -window root x.bmp", series, runCosts, FormatMs);
            line.goal = "quorvane/this < 1";
            // Only runCosts can be empty here, when every pair failed; ReadPeers adds each name
            // together with its first time.
            if (!runCosts.empty()) line.verdict = Verdict(runCosts.median() < series.median());
        } else if (name == "xwd") {
            line = PeerLine("xwd -root -out x.xwd", series, runCosts, FormatMs);
            GoalOnRatio(line, runCosts, series, 1.2, "quorvane/this <= 1.2");
        } else {
            // Any other name from the file is shown as it stands, with a comparison but no goal.
            line = PeerLine(name, series, runCosts, FormatMs);
        }
        section.lines.push_back(line);
    }
    if (peers.empty()) section.notes.push_back("the Linux-side peers were not measured (run through scripts/bench)");
    section.notes.push_back("the X display is 24 bits deep; peers are whole commands on it, timed by scripts/bench;");
    section.notes.push_back("quorvane takes its snapshot inside the running supervisor, so its figures have no process start;");
    section.notes.push_back("the peers are compared with the run's cold snapshot, the one a run takes");
    return section;
}
