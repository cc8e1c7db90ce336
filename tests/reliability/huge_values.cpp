// Values as large as a command line carries, through the real tool.

#include "property_rules.h"

#include "parser_rules.h"
#include "property_text.h"
#include "random_arguments.h"
#include "run_pieces.h"
#include "test_support.h"

namespace {

std::wstring Repeated(const std::wstring& piece, int times)
{
    std::wstring text;
    for (int index = 0; index < times; ++index) text += piece;
    return text;
}

// A regex value of up to about 32,000 characters: deep nesting, long runs of
// alternatives or repeats, balanced or not.
// A regex value that, with its option name, stays within a command line's
// 32,767 characters: deep nesting, long runs of alternatives or repeats,
// balanced or not.
std::wstring RandomHugePattern(Randomness& random)
{
    const int depth = 1000 + static_cast<int>(random.Below(14000));  // up to 30,000 characters of nesting
    const std::wstring core = RandomPattern(random).substr(0, 200);
    switch (random.Below(4)) {
    case 0: return std::wstring(depth, L'(') + core + std::wstring(depth, L')');
    case 1: return std::wstring(depth, L'(') + core + std::wstring(depth - 1 - random.Below(3), L')');
    case 2: return Repeated(L"(?:a|", depth / 3) + core + std::wstring(depth / 3, L')');
    default: return Repeated(random.Percent(50) ? L"a|" : L"a*", depth) + core;
    }
}

constexpr std::size_t kCommandLineRoom = 32000;  // what the arguments may take of a command line

// What the tool must do with these arguments and no program: the complaints
// and 2, or the no-program message and 3.
struct ToolExpectation {
    DWORD exitCode;
    std::string standardError;
};

ToolExpectation ExpectedOfTool(const std::vector<std::wstring>& arguments)
{
    const ExpectedParse expected = ApplyRules(arguments);
    if (!expected.result) return {2, AsRedirected(expected.complaints)};
    return {3, AsRedirected(expected.complaints + L"No program specified via --program.  Nothing to do!\n")};
}

}  // namespace

SectionReport CheckHugeValuesThroughTheTool(std::uint32_t seed, int samples)
{
    SectionReport report("bad command lines through the tool");
    long long& runs = report.Measure("tool runs with values as large as a command line carries");
    long long& crashes = report.Count("crashes of the tool");
    long long& disagreements = report.Count("tool results that disagree with the rules");
    Randomness random(seed);
    std::vector<std::vector<std::wstring>> vectors = {
        {L"--regex=" + std::wstring(12000, L'(') + L"a" + std::wstring(12000, L')')},
        {L"--regex=" + std::wstring(12000, L'(') + L"a"},
        {L"--regex=" + Repeated(L"a|", 16000) + L"a"},
        {L"--timeout=" + std::wstring(30000, L'9')},
        {L"--x=" + std::wstring(30000, L' ') + L"5", L"--verbose=" + std::wstring(1000, L'\\')},
        // Handle values just past a pointer's width, and far past it.
        {L"--shutdownevent=10000000000000000"},
        {L"--shutdownevent=-" + std::wstring(40, L'F')},
    };
    for (int sample = 0; sample < samples; ++sample) {
        std::vector<std::wstring> arguments = {L"--regex=" + RandomHugePattern(random)};
        if (random.Percent(30)) {
            // Never a program to run, nor the help listing: the rules here
            // are those of the parser.
            const std::wstring other = RandomArgument(random);
            if (other.rfind(L"--program=", 0) != 0 && other.rfind(L"--help", 0) != 0 &&
                arguments[0].size() + other.size() + 4 < kCommandLineRoom) {
                arguments.push_back(other);
            }
        }
        vectors.push_back(arguments);
    }
    for (const std::vector<std::wstring>& arguments : vectors) {
        const ToolExpectation expected = ExpectedOfTool(arguments);
        const ProcessResult result = RunProgram(ToolPath(), arguments, 60000);
        ++runs;
        if (result.exitCode == expected.exitCode && result.standardError == expected.standardError &&
            result.standardOutput.empty()) {
            continue;
        }
        // Under Wine a crashed tool ends with 0 and writes nothing of its own
        // (Windows gives the exception code, 0xC00000FD for a stack overflow).
        const bool crashed = result.timedOut || result.exitCode > 8 ||
                             (result.standardError.empty() && result.standardOutput.empty());
        ++(crashed ? crashes : disagreements);
        report.Problem(std::string(crashed ? "crash" : "disagreement") + " on " + DescribeVector(arguments) +
                       ": exit code " + std::to_string(result.exitCode) + " instead of " +
                       std::to_string(expected.exitCode) + ", stderr" +
                       FirstDifference(result.standardError, expected.standardError));
    }

    // A pattern that deep, accepted, then watches the titles of a whole run.
    const std::wstring deep = std::wstring(12000, L'(') + L"b" + std::wstring(12000, L')') + L"$";
    std::vector<std::wstring> options =
        FixtureOptions(FixturePath(), {L"window=" + UniqueRunName(L"Deep pattern"), L"exit-after=1500:0"});
    for (const wchar_t* option : {L"--frequency=1", L"--timeout=60", L"--verbose=1"}) options.push_back(option);
    options.push_back(L"--regex=" + deep);
    const ProcessResult result = RunProgram(ToolPath(), options, 90000);
    ++runs;
    const Leftovers left = EndLeftovers(TreeProcessIds(result.standardError), Now(), kEventWaitMs);
    if (result.exitCode != 7 || !LogEndsWithReturnCode(result.standardError, 7) || left.count != 0) {
        const bool crashed = result.exitCode > 8 || result.standardError.empty();
        ++(crashed ? crashes : disagreements);
        report.Problem("a run watching titles with a pattern nested 12000 deep: exit code " +
                       std::to_string(result.exitCode) + ", " + std::to_string(left.count) + " left running");
    }
    return report;
}
