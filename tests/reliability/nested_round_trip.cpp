// The nested executive's command line: BuildNestedCommandLine and the
// platform's splitter, and a real nested executive that writes back what it got.

#include "property_rules.h"

#include "options/nested_command_line.h"
#include "parser_rules.h"
#include "property_text.h"
#include "supervisor_arguments.h"
#include "test_support.h"

#include <algorithm>

namespace {

// Both checks append this after the builder's output, so the last value is followed by another
// argument. A value closed wrongly, say by an unescaped backslash before its quote, would then
// swallow it and show up as a difference.
const wchar_t kShutdownEventOption[] = L"--shutdownevent=0000007C";

// What reaches the builder: arguments that the parser accepted, each "--",
// an option's name, "=" and any value. Also an argument with no "=" at all,
// which the builder quotes whole, and one that is all value.
std::wstring RandomNestedArgument(Randomness& random, const TextShape& shape)
{
    // Of 100 forms, 0 to 89 give a named option, 90 to 94 an argument without "=", and 95 to 99 a
    // bare value. The value is drawn first in each case, and changing the order of the draws
    // changes the vectors that a seed produces.
    const std::uint32_t form = random.Below(100);
    std::wstring value = RandomText(random, shape);
    if (form < 90) return L"--" + std::wstring(random.Pick(kRules).name) + L"=" + value;
    if (form < 95) {
        // The random text may hold "=" itself, so "a=b" becomes "--ab" to keep this form free of
        // it.
        value.erase(std::remove(value.begin(), value.end(), L'='), value.end());
        return L"--" + value;
    }
    return L"=" + value;
}

}  // namespace

// Each vector goes through the builder and back through the splitter, and the result must equal
// module path, arguments and shutdown option in that order. The figures are held by reference
// throughout, so the report must keep them in place while others are added.
SectionReport CheckNestedRoundTrip(std::uint32_t seed, int vectors)
{
    SectionReport report("nested command line round trip");
    long long& done = report.Measure("argument vectors");
    long long& values = report.Measure("values");
    long long& wrong = report.Count("values that do not come back byte for byte");
    long long& exceptions = report.Count("exceptions out of the builder");
    Randomness random(seed);
    const std::wstring self = OwnModulePath();
    for (int index = 0; index < vectors; ++index) {
        std::vector<std::wstring> arguments;
        // Between 0 and 7 arguments; with none, the line still has to carry the module path and
        // the final option.
        for (std::uint32_t count = random.Below(8); count > 0; --count) {
            arguments.push_back(RandomNestedArgument(random, TextShape{}));
        }
        SupervisorArguments supervisor(arguments);
        std::wstring line;
        try {
            line = BuildNestedCommandLine(supervisor.options) + L" " + kShutdownEventOption;
        } catch (...) {
            ++exceptions;
            report.Problem("vector " + std::to_string(index) + ": an exception escaped");
            // A vector that threw is not counted as done, so the test's check for the full number
            // of vectors fails as well.
            continue;
        }
        ++done;
        values += static_cast<long long>(arguments.size());
        const std::vector<std::wstring> split = SplitLikeThePlatform(line);
        std::vector<std::wstring> expected = {self};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        expected.push_back(kShutdownEventOption);
        if (split == expected) continue;
        long long differing = 0;
        for (std::size_t at = 0; at < arguments.size(); ++at) {
            // Position 0 of the split is the module path, hence the offset of one. One argument
            // broken in two shifts those behind it: "a", "b c", "d" coming back as "a", "b", "c",
            // "d" counts 2.
            if (at + 1 >= split.size() || split[at + 1] != arguments[at]) ++differing;
        }
        // At least 1, because the arguments can all match while the module path or the final
        // option is wrong.
        wrong += std::max<long long>(differing, 1);
        report.Problem("vector " + std::to_string(index) + " " + DescribeVector(arguments) + " came back as " +
                       DescribeVector(split) + " from " + Printable(line));
    }
    return report;
}

// The tool's complaints serve as the echo: each rejected value is printed back, so stderr shows
// what the nested process received.
SectionReport CheckRealNestedExecutive(std::uint32_t seed, int samples)
{
    SectionReport report("nested command line through a real nested executive");
    long long& done = report.Measure("nested executives started");
    long long& values = report.Measure("values");
    long long& wrong = report.Count("values that do not come back byte for byte");
    Randomness random(seed);
    const std::wstring self = L"\"" + OwnModulePath() + L"\"";
    const wchar_t* const booleans[] = {L"closeonmatch", L"searchall", L"defer", L"verbose"};
    for (int sample = 0; sample < samples; ++sample) {
        // Boolean options with values that are no boolean word: the nested
        // executive rejects each and writes it back in its complaint, with the
        // line that lists the words, and runs nothing. Text that UTF-8 cannot carry is left out.
        std::vector<std::wstring> arguments;
        std::wstring complaints;
        // At least one option, so that every sample has a value to be rejected.
        for (std::uint32_t count = 1 + random.Below(6); count > 0; --count) {
            std::wstring value;
            do {
                value = RandomText(random, TextShape{false, 40});
            } while (value.size() > 1500 || value == L"true" || value == L"false" || value == L"on" ||
                     value == L"off" || value == L"yes" || value == L"no" || value == L"1" || value == L"0");
            const std::wstring name = random.Pick(booleans);
            arguments.push_back(L"--" + name + L"=" + value);
            // The complaints are expected in the order of the arguments, since the whole of stderr
            // is compared.
            complaints += L"Invalid option value for " + name + L": " + value + L"\n" + name +
                          L" takes on, true, yes or 1, or off, false, no or 0\n";
        }
        SupervisorArguments supervisor(arguments);
        std::wstring line = BuildNestedCommandLine(supervisor.options) + L" " + kShutdownEventOption;
        // The supervisor's line names its own module first; this one names the tool.
        if (line.compare(0, self.size(), self) != 0) {
            ++wrong;
            report.Problem("the line does not start with the module path: " + Printable(line));
            continue;
        }
        // Only the quoted module path is replaced; everything behind it is the builder's output
        // unchanged.
        line = L"\"" + ToolPath() + L"\"" + line.substr(self.size());
        ++done;
        values += static_cast<long long>(arguments.size());
        ProcessResult result = RunCommand(line, kEventWaitMs);
        const std::string expected = AsRedirected(complaints);
        if (result.exitCode == 2 && result.standardError == expected && result.standardOutput.empty()) continue;
        long long differing = 0;
        for (const std::wstring& argument : arguments) {
            const std::size_t equals = argument.find(L'=');
            // The first "=" ends the name, and later ones belong to the value. For "--defer=abc"
            // it is at 7, so the name is the 5 characters from 2 and the value starts at 8.
            const std::wstring message = L"Invalid option value for " + argument.substr(2, equals - 2) + L": " +
                                         argument.substr(equals + 1) + L"\n";
            if (result.standardError.find(AsRedirected(message)) == std::string::npos) ++differing;
        }
        // If each message is found but the exit code, the order or stdout is wrong, the sample
        // still counts as 1.
        wrong += std::max<long long>(differing, 1);
        report.Problem("sample " + std::to_string(sample) + " " + DescribeVector(arguments) + ": exit " +
                       std::to_string(result.exitCode) + ", stderr \"" + Printable(Utf8ToWide(result.standardError)) +
                       "\"");
    }
    return report;
}
