/*
 * Runs a property check in two roles of one executable, joined by a text report on standard
 * output. The parent cuts the total into batches and starts its own program file for each, with a
 * mode, a seed and a count; the child picks the check by the mode, runs it and prints the result.
 * The parent parses that text and merges it into the section's report, so the writer and the
 * reader must change together.
 */
#include "property_batches.h"

#include "property_rules.h"
#include "test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A report as lines a parent can read back: figure, problem and note lines,
// tab-separated, then "done".
void WriteReport(const SectionReport& report)
{
    for (const Figure& figure : report.figures()) {
        std::printf("figure\t%s\t%lld\t%d\n", figure.name.c_str(), figure.value, figure.hasGoal ? 1 : 0);
    }
    for (const std::string& problem : report.problems()) std::printf("problem\t%s\n", problem.c_str());
    std::printf("done\n");
    std::fflush(stdout);
}

}  // namespace

int RunChild(const SuiteOptions& options)
{
    SectionReport report("child");
    if (options.child == L"parser") {
        report = CheckParserProperty(options.seed, options.count);
    } else if (options.child == L"nested") {
        report = CheckNestedRoundTrip(options.seed, options.count);
    } else if (options.child == L"executive") {
        report = CheckRealNestedExecutive(options.seed, options.count);
    } else {
        return 90;
    }
    WriteReport(report);
    // Zero means that the check ran to its end, not that it found nothing: misses and problems
    // travel in the report.
    return 0;
}

namespace {

// Reads a child's report into `into`; false when it did not finish it.
bool ReadChildReport(const std::string& output, SectionReport& into)
{
    // Collected apart, so that a report cut off before its "done" line adds nothing to `into`.
    SectionReport batch(into.section());
    bool done = false;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        // Without a tab, `tab` is npos and substr takes the whole line, which is how the bare
        // "done" is recognised.
        const std::string kind = line.substr(0, tab);
        if (kind == "done") {
            done = true;
        } else if (kind == "problem" && tab != std::string::npos) {
            batch.Problem(line.substr(tab + 1));
        } else if (kind == "figure" && tab != std::string::npos) {
            const std::size_t second = line.find('\t', tab + 1);
            const std::size_t third = line.find('\t', second + 1);
            if (second == std::string::npos || third == std::string::npos) continue;
            const std::string name = line.substr(tab + 1, second - tab - 1);
            // The number ends at the next tab, where strtoll stops. The last field then restores
            // the kind: a value of 3 with flag 1 adds 3 to a counted figure, with flag 0 to a
            // measured one.
            const long long value = std::strtoll(line.c_str() + second + 1, nullptr, 10);
            (line.substr(third + 1) == "1" ? batch.Count(name) : batch.Measure(name)) += value;
        }
    }
    if (done) into.Merge(batch);
    return done;
}

std::wstring OwnPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace

SectionReport RunPropertyInBatches(const char* section, const wchar_t* mode, std::uint32_t seed, int total,
                                   int batchSize, DWORD batchLimitMs, const Deadline& deadline)
{
    SectionReport report(section);
    long long& crashes = report.Count("crashes (batches that did not finish)");
    long long& undone = report.Count("planned runs not started for lack of time");
    int batch = 0;
    for (int done = 0; done < total; done += batchSize, ++batch) {
        // The last batch takes the rest: a total of 120 in batches of 50 runs 50, 50 and 20.
        const int count = std::min(batchSize, total - done);
        if (deadline.Passed()) {
            undone += 1;
            continue;
        }
        // Each batch has its own seed, the base plus its index, and the problem text below names
        // it so that the batch can be repeated alone.
        const std::uint32_t batchSeed = seed + static_cast<std::uint32_t>(batch);
        const ProcessResult result = RunProgram(OwnPath(), {std::wstring(L"--child=") + mode,
                                                            L"--seed=" + std::to_wstring(batchSeed),
                                                            L"--count=" + std::to_wstring(count)},
                                                batchLimitMs);
        // The exit code is tested first, so the output of a failed child is not read and its
        // partial figures stay out of the sums.
        if (result.exitCode != 0 || !ReadChildReport(result.standardOutput, report)) {
            ++crashes;
            report.Problem("batch with seed " + std::to_string(batchSeed) + " ended with exit code " +
                           std::to_string(result.exitCode) + (result.timedOut ? " (killed after its limit)" : ""));
        }
    }
    return report;
}
