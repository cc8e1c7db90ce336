/*
 * Reduces the values of a figure's runs to a median and a maximum, formats them as text cells and
 * prints the finished table to stdout. Both statistics go through measured(), which drops NaN, so
 * a series of nothing but failed runs counts as empty. TableLine holds finished text; printing
 * only aligns it.
 */
#include "bench_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::vector<double> Series::measured() const
{
    std::vector<double> kept;
    for (double value : values) {
        if (!std::isnan(value)) kept.push_back(value);
    }
    return kept;
}

bool Series::empty() const
{
    return measured().empty();
}

double Series::median() const
{
    std::vector<double> sorted = measured();
    // An empty series also gives 0, so callers check empty() to tell it from a measured 0.
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Series::max() const
{
    const std::vector<double> kept = measured();
    return kept.empty() ? 0 : *std::max_element(kept.begin(), kept.end());
}

std::string FormatNumber(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string FormatMs(double ms)
{
    // The decimals are chosen before rounding: 12.34 gives "12.3 ms", but 9.996 gives "10.00 ms".
    return FormatNumber(ms, ms < 10 ? 2 : 1) + " ms";
}

std::string FormatUs(double us)
{
    return FormatNumber(us, us < 10 ? 2 : 1) + " us";
}

std::string FormatMiB(double bytes)
{
    return FormatNumber(bytes / (1024.0 * 1024.0), 2) + " MiB";
}

std::string FormatRatio(double ratio)
{
    return FormatNumber(ratio, 3) + " x";
}

std::string Verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

namespace {

constexpr int kLabelWidth = 46;
constexpr int kValueWidth = 12;
constexpr int kComparisonWidth = 17;
constexpr int kGoalWidth = 30;

void PrintLine(const TableLine& line)
{
    const bool subheading = line.median.empty() && line.worst.empty() && line.comparison.empty() &&
                            line.goal.empty() && line.verdict.empty();
    if (subheading) {
        std::printf("  %s\n", line.label.c_str());
        return;
    }
    // The widths are minimums: longer text is printed whole and pushes the later columns to the
    // right.
    std::printf("  %-*s %*s %*s %*s  %-*s %s\n", kLabelWidth, line.label.c_str(), kValueWidth, line.median.c_str(),
                kValueWidth, line.worst.c_str(), kComparisonWidth, line.comparison.c_str(), kGoalWidth,
                line.goal.c_str(), line.verdict.c_str());
}

}  // namespace

void PrintTable(const std::string& heading, const std::vector<TableSection>& sections,
                const std::vector<std::string>& footnotes)
{
    std::printf("%s\n\n", heading.c_str());
    TableLine header{"figure / program or peer", "median", "worst run", "compared", "goal", "verdict"};
    PrintLine(header);
    // This makes 46 + 24 + 17 + 30 + 14 = 131 dashes; a full line ending in "NOT MET" takes 130
    // after its indent.
    std::printf("  %s\n", std::string(kLabelWidth + 2 * kValueWidth + kComparisonWidth + kGoalWidth + 14, '-').c_str());
    for (const TableSection& section : sections) {
        std::printf("%s\n", section.title.c_str());
        for (const TableLine& line : section.lines) PrintLine(line);
        for (const std::string& note : section.notes) std::printf("      %s\n", note.c_str());
    }
    if (!footnotes.empty()) std::printf("\n");
    for (const std::string& note : footnotes) std::printf("%s\n", note.c_str());
    std::fflush(stdout);
}
