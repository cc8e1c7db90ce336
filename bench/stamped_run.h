#pragma once
// A quorvane run whose standard output and error are read through one pipe,
// each line stamped on the shared clock as it arrives: where the time of a
// run goes, from the tool's own verbose lines.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct StampedLine {
    std::uint64_t stamp;
    std::string text;
};

struct StampedRun {
    std::uint64_t launch = 0, end = 0;
    DWORD exitCode = 0;
    std::vector<StampedLine> lines;
};

// Runs the command line to its end and collects every line; false, and why,
// when it could not start, outlived the run limit (it is ended then) or its
// tree held the pipe past its end.
bool RunStamped(const std::wstring& commandLine, StampedRun& run, std::string& why);

// The stamp of the first line that holds `text`, or 0.
std::uint64_t StampOf(const StampedRun& run, const std::string& text);
