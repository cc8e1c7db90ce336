#pragma once
// The one table that the benchmark run prints: a section per figure, a line
// per measured program or peer, with its median, its worst run, how it
// compares and the goal it is held to.

#include <string>
#include <vector>

// One value per run; a run that failed holds NaN, so that run K of every
// program of a figure stays one pair.
struct Series {
    std::vector<double> values;
    std::vector<double> measured() const;  // without the failed runs
    bool empty() const;
    double median() const;
    double max() const;
};

struct TableLine {
    std::string label;
    std::string median;
    std::string worst;
    std::string comparison;  // e.g. "1.03 x" or "+1.20 MiB"
    std::string goal;
    std::string verdict;  // "met", "NOT MET", or empty for a peer
};

struct TableSection {
    std::string title;
    std::vector<TableLine> lines;
    std::vector<std::string> notes;
};

std::string FormatNumber(double value, int decimals);
std::string FormatMs(double ms);
std::string FormatUs(double us);
std::string FormatMiB(double bytes);
std::string FormatRatio(double ratio);
std::string Verdict(bool met);

void PrintTable(const std::string& heading, const std::vector<TableSection>& sections,
                const std::vector<std::string>& footnotes);
