#include "bench_figures.h"

#include "bench_common.h"

#include "capture/desktop_snapshot.h"

#include <algorithm>
#include <cstdio>

// ---- 4: desktop snapshot -----------------------------------------------

namespace {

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
    while (std::fscanf(file, "%63s %lf", name, &ms) == 2) {
        auto found = std::find_if(peers.begin(), peers.end(), [&](const auto& peer) { return peer.first == name; });
        if (found == peers.end()) {
            peers.push_back({name, {}});
            found = peers.end() - 1;
        }
        found->second.values.push_back(ms);
    }
    std::fclose(file);
    return peers;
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
        DeleteFileW(path.c_str());
        LARGE_INTEGER before = QpcNow();
        WriteDesktopSnapshot(path);
        LARGE_INTEGER after = QpcNow();
        WIN32_FILE_ATTRIBUTE_DATA data = {};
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
    section.lines.push_back(MeasuredLine("quorvane WriteDesktopSnapshot, in the process", durations, FormatMs));
    const auto peers = ReadPeers();
    for (const auto& [name, series] : peers) {
        TableLine line;
        if (name == "import") {
            line = PeerLine("ImageMagick import -window root x.bmp", series, durations, FormatMs);
            line.goal = "quorvane/this < 1";
            if (!durations.empty()) line.verdict = Verdict(durations.median() < series.median());
        } else if (name == "xwd") {
            line = PeerLine("xwd -root -out x.xwd", series, durations, FormatMs);
            GoalOnRatio(line, durations, series, 1.5, "quorvane/this <= 1.5");
        } else {
            line = PeerLine(name, series, durations, FormatMs);
        }
        section.lines.push_back(line);
    }
    if (peers.empty()) section.notes.push_back("the Linux-side peers were not measured (run through scripts/bench)");
    section.notes.push_back("the X display is 24 bits deep; peers are whole commands on it, timed by scripts/bench;");
    section.notes.push_back("quorvane takes its snapshot inside the running supervisor, so its figure has no process start");
    return section;
}
