// stress_suite: the full reliability suite. It runs every measurement of
// tests/reliability at full size, within a time budget, and prints the table
// of figures; the exit code is 0 when every figure is at its goal.
//
//   stress_suite [--rounds=N] [--parallel=N] [--vectors=N] [--samples=N]
//                [--cmdlines=N] [--minutes=N] [--seed=N] [--only=SECTION,...]
//
//   --rounds     rounds of the endings under load (each runs every ending)   20
//   --parallel   runs at the same time in the endings under load              8
//   --vectors    random argument vectors for each property check          100000
//   --samples    nested executives started for the real round trip          200
//   --cmdlines   real runs of the echo target for the target command line    400
//   --minutes    time budget; what is left undone after it counts as missed   20
//   --seed       seed of the property checks                          0x5EED0000
//   --only       sections to run: parser, nested, cmdline, endings, churn,
//                hung, environment (default: all)
//
// The property checks run in child copies of this program, a batch of
// vectors each (stress_suite --child=parser|nested|executive --seed=S
// --count=N), so that a crash of the code under test is counted as a crash
// instead of ending the suite.

#include "platform/project_info.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"
#include "bad_environment.h"
#include "endings_under_load.h"
#include "hung_windows.h"
#include "property_rules.h"
#include "target_command_line.h"
#include "test_support.h"
#include "window_churn.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct SuiteOptions {
    int rounds = 20;
    int parallel = 8;
    int vectors = 100000;
    int samples = 200;
    int cmdlines = 400;
    int minutes = 20;
    std::uint32_t seed = 0x5EED0000;
    std::wstring only;
    std::wstring child;
    int count = 0;
};

bool ReadOption(const std::wstring& argument, const wchar_t* name, std::wstring& value)
{
    const std::wstring prefix = std::wstring(L"--") + name + L"=";
    if (argument.compare(0, prefix.size(), prefix) != 0) return false;
    value = argument.substr(prefix.size());
    return true;
}

bool ParseSuiteOptions(int argc, wchar_t** argv, SuiteOptions& options)
{
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        std::wstring value;
        auto number = [&](int& target) {
            target = static_cast<int>(std::wcstol(value.c_str(), nullptr, 0));
            return true;
        };
        if (ReadOption(argument, L"rounds", value)) {
            number(options.rounds);
        } else if (ReadOption(argument, L"parallel", value)) {
            number(options.parallel);
        } else if (ReadOption(argument, L"vectors", value)) {
            number(options.vectors);
        } else if (ReadOption(argument, L"samples", value)) {
            number(options.samples);
        } else if (ReadOption(argument, L"cmdlines", value)) {
            number(options.cmdlines);
        } else if (ReadOption(argument, L"minutes", value)) {
            number(options.minutes);
        } else if (ReadOption(argument, L"seed", value)) {
            options.seed = static_cast<std::uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
        } else if (ReadOption(argument, L"only", value)) {
            options.only = L"," + value + L",";
        } else if (ReadOption(argument, L"child", value)) {
            options.child = value;
        } else if (ReadOption(argument, L"count", value)) {
            number(options.count);
        } else {
            std::fprintf(stderr, "stress_suite: unknown argument %ls\n", argument.c_str());
            return false;
        }
    }
    return true;
}

bool Selected(const SuiteOptions& options, const wchar_t* section)
{
    return options.only.empty() || options.only.find(std::wstring(L",") + section + L",") != std::wstring::npos;
}

// ---- child mode: one batch of a property check -----------------------------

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
    return 0;
}

// Reads a child's report into `into`; false when it did not finish it.
bool ReadChildReport(const std::string& output, SectionReport& into)
{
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

// A property check at full size, in batches run by child copies.
SectionReport RunPropertyInBatches(const char* section, const wchar_t* mode, std::uint32_t seed, int total,
                                   int batchSize, DWORD batchLimitMs, const Deadline& deadline)
{
    SectionReport report(section);
    long long& crashes = report.Count("crashes (batches that did not finish)");
    long long& undone = report.Count("planned runs not started for lack of time");
    int batch = 0;
    for (int done = 0; done < total; done += batchSize, ++batch) {
        const int count = std::min(batchSize, total - done);
        if (deadline.Passed()) {
            undone += 1;
            continue;
        }
        const std::uint32_t batchSeed = seed + static_cast<std::uint32_t>(batch);
        const ProcessResult result = RunProgram(OwnPath(), {std::wstring(L"--child=") + mode,
                                                            L"--seed=" + std::to_wstring(batchSeed),
                                                            L"--count=" + std::to_wstring(count)},
                                                batchLimitMs);
        if (result.exitCode != 0 || !ReadChildReport(result.standardOutput, report)) {
            ++crashes;
            report.Problem("batch with seed " + std::to_string(batchSeed) + " ended with exit code " +
                           std::to_string(result.exitCode) + (result.timedOut ? " (killed after its limit)" : ""));
        }
    }
    return report;
}

// ---- the table ---------------------------------------------------------------

struct SectionResult {
    SectionReport report;
    DWORD elapsedMs;
};

void PrintTable(const std::vector<SectionResult>& sections, DWORD totalMs)
{
    std::printf("\n%-52s %-58s %12s %6s\n", "measurement", "figure", "value", "goal");
    std::printf("%s\n", std::string(131, '-').c_str());
    for (const SectionResult& section : sections) {
        bool first = true;
        for (const Figure& figure : section.report.figures()) {
            const std::string name = first ? section.report.section() + " (" +
                                                 std::to_string(section.elapsedMs / 1000) + " s)"
                                           : "";
            std::printf("%-52s %-58s %12lld %6s%s\n", name.c_str(), figure.name.c_str(), figure.value,
                        figure.hasGoal ? "0" : "-", figure.hasGoal && figure.value != 0 ? "  MISSED" : "");
            first = false;
        }
    }
    std::printf("%s\n", std::string(131, '-').c_str());
    bool all = true;
    for (const SectionResult& section : sections) all = all && section.report.AtGoals();
    std::printf("all figures at their goals: %s (%lu s)\n", all ? "yes" : "NO",
                static_cast<unsigned long>(totalMs / 1000));
    for (const SectionResult& section : sections) {
        if (section.report.problems().empty() && section.report.notes().empty()) continue;
        std::printf("\n%s", section.report.Describe().c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kIssueTrackerAddress, SettingsAreVerbose);
    SuiteOptions options;
    if (!ParseSuiteOptions(argc, argv, options)) return 2;
    if (!options.child.empty()) return RunChild(options);

    Deadline deadline;
    deadline.budgetMs = static_cast<DWORD>(options.minutes) * 60000u;
    std::vector<SectionResult> sections;
    auto measure = [&](const wchar_t* name, auto&& run) {
        if (!Selected(options, name)) return;
        std::fprintf(stderr, "stress_suite: %ls...\n", name);
        const DWORD start = GetTickCount();
        SectionReport report = run();
        sections.push_back(SectionResult{std::move(report), GetTickCount() - start});
        std::fprintf(stderr, "%s", sections.back().report.Describe().c_str());
    };

    measure(L"parser", [&] {
        SectionReport report = RunPropertyInBatches("bad command lines", L"parser", options.seed, options.vectors,
                                                    10000, 600000, deadline);
        report.Merge(CheckHugeValuesThroughTheTool(options.seed + 0x3000, std::max(1, options.samples / 4)));
        return report;
    });
    measure(L"nested", [&] {
        SectionReport report = RunPropertyInBatches("nested command line round trip", L"nested",
                                                    options.seed + 0x1000, options.vectors, 10000, 600000, deadline);
        report.Merge(RunPropertyInBatches("nested command line round trip", L"executive", options.seed + 0x2000,
                                          options.samples, 50, 600000, deadline));
        return report;
    });
    measure(L"cmdline", [&] {
        TargetCommandLinePlan plan;
        plan.seed = options.seed + 0x4000;
        plan.runs = options.cmdlines;
        plan.parallel = 8;
        plan.deadline = deadline;
        return CheckTargetCommandLines(plan);
    });
    measure(L"endings", [&] {
        EndingsPlan plan;
        plan.rounds = options.rounds;
        plan.parallel = options.parallel;
        plan.deferPairs = std::max(1, options.rounds * 2 / 5);
        plan.deadline = deadline;
        return MeasureEndingsUnderLoad(plan);
    });
    measure(L"churn", [&] {
        ChurnPlan plan;
        plan.runsEach = 5;
        plan.churnMs = 5000;
        plan.deadline = deadline;
        return MeasureWindowChurn(plan);
    });
    measure(L"hung", [&] {
        HungPlan plan;
        plan.runs = 10;
        plan.deadline = deadline;
        return MeasureHungWindows(plan);
    });
    measure(L"environment", [&] {
        EnvironmentPlan plan;
        plan.repeats = 2;
        plan.deadline = deadline;
        return MeasureBadEnvironment(plan);
    });

    PrintTable(sections, GetTickCount() - deadline.startTick);
    for (const SectionResult& section : sections) {
        if (!section.report.AtGoals()) return 1;
    }
    return 0;
}
