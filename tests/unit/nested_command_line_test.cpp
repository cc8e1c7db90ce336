// The nested executive's command line: its exact form, and the round trip
// through the platform's argument splitter back to the supervisor's arguments.

#include <doctest.h>

#include "options/nested_command_line.h"
#include "options/parse_command_line.h"
#include "titles/title_pattern.h"
#include "options/program_options.h"
#include "supervisor_arguments.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

// argv[0] as the runtime gives it to the supervisor.
const wchar_t kSupervisorPath[] = L"C:\\somewhere\\quorvane.exe";

// Converts element by element, keeping order and count, so that two argument lists can be compared
// as UTF-8.
std::vector<std::string> Utf8All(const std::vector<std::wstring>& texts)
{
    std::vector<std::string> out;
    for (const std::wstring& text : texts) out.push_back(WideToUtf8(text));
    return out;
}

}  // namespace

// Each expected tail is written out in full. The quotes go around the value after the first = and
// not around the name: --args=say "hi" becomes --args="say \"hi\"".
TEST_CASE("nested command line: the module path, then each argument re-quoted")
{
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
        std::wstring tail;  // what follows the quoted module path
    } cases[] = {
        {"no arguments", {}, L""},
        {"one plain value", {L"--timeout=5"}, L" --timeout=\"5\""},
        {"arguments in the order received",
         {L"--program=C:\\Program Files\\app.exe", L"--args=-x 1", L"--timeout=5", L"--program=b.exe"},
         L" --program=\"C:\\Program Files\\app.exe\" --args=\"-x 1\" --timeout=\"5\" --program=\"b.exe\""},
        {"double quotes escaped", {L"--args=say \"hi\""}, L" --args=\"say \\\"hi\\\"\""},
        {"later = unchanged", {L"--regex=a=b=c"}, L" --regex=\"a=b=c\""},
        {"empty value", {L"--args="}, L" --args=\"\""},
        {"backslashes inside a value unchanged", {L"--program=C:\\a\\b.exe"}, L" --program=\"C:\\a\\b.exe\""},
        // Doubled so that the closing quote stays a closing quote.
        {"trailing backslash doubled", {L"--program=C:\\dir\\"}, L" --program=\"C:\\dir\\\\\""},
        {"backslash before a quote doubled", {L"--args=a\\\"b"}, L" --args=\"a\\\\\\\"b\""},
        {"non-ASCII unchanged", {L"--regex=Окно 标题"}, L" --regex=\"Окно 标题\""},
    };
    // The line must begin with the module's own path. The supervisor gets kSupervisorPath as
    // argv[0], which is a different path, so a builder that copied argv[0] would fail here.
    const std::wstring quotedPath = L"\"" + OwnModulePath() + L"\"";
    for (const auto& testCase : cases) {
        INFO("case: ", std::string(testCase.name));
        SupervisorArguments supervisor(testCase.arguments, kSupervisorPath);
        CHECK(WideToUtf8(BuildNestedCommandLine(supervisor.options)) == WideToUtf8(quotedPath + testCase.tail));
    }
}

// Checks the quoting by undoing it. The values mix quotes, backslash runs and blanks, for example
// --args=" --timeout=1, which must come back as one argument and not two.
TEST_CASE("nested command line: the platform's splitter gives back every argument unchanged")
{
    const std::vector<std::vector<std::wstring>> cases = {
        {L"--program=C:\\Program Files\\My App\\app.exe", L"--args=--flag value  two"},
        {L"--args=say \"hi\" and \"bye\"", L"--regex=\"", L"--regex=\"\"", L"--args=\" --timeout=1"},
        {L"--program=C:\\dir\\", L"--args=\\\\server\\share\\\\", L"--args=\\", L"--args=\\\\"},
        {L"--args=a\\\"b", L"--args=a\\\\\"b", L"--args=\\\"", L"--args=end\\\\\\"},
        {L"--regex=a=b", L"--args=x=\"y z\"", L"--regex==", L"--args=="},
        {L"--args=", L"--regex=", L"--timeout=5", L"--args="},
        {L"--args=tab\there", L"--regex=^(a|b) [x]{2}$", L"--args=%PATH% ^& | < >"},
        {L"--program=C:\\Программы\\приложение.exe", L"--regex=标题 \U0001F600", L"--args=ü é ß"},
    };
    for (const auto& arguments : cases) {
        SupervisorArguments supervisor(arguments, kSupervisorPath);
        const std::wstring line = BuildNestedCommandLine(supervisor.options);
        CAPTURE(WideToUtf8(line));
        std::vector<std::wstring> expected = arguments;
        // The built line starts with the module path, so the splitter returns it as element 0
        // before the arguments.
        expected.insert(expected.begin(), OwnModulePath());
        // Comparing whole lists also catches an argument that was split, joined or lost.
        CHECK(Utf8All(SplitLikeThePlatform(line)) == Utf8All(expected));
    }
}

// Goes one step further than the splitter test: the split text is parsed into a new record, whose
// settings must match what was given at the start.
TEST_CASE("nested command line: the nested executive parses the same settings back")
{
    // A value that looks like the end of the value and another option stays
    // one value of args, and timeout stays unset.
    SupervisorArguments supervisor({L"--program=C:\\my tools\\app.exe", L"--args=\" --timeout=1",
                                    L"--regex=a=\"b\"", L"--x=-10"},
                                   kSupervisorPath);
    std::vector<std::wstring> split = SplitLikeThePlatform(BuildNestedCommandLine(supervisor.options));
    std::vector<wchar_t*> argv;
    // The loop takes references, so the pointers lead into split itself, which must stay alive and
    // unchanged while argv is used.
    for (std::wstring& argument : split) argv.push_back(argument.data());
    // The closing null stands after the last argument, as in the runtime's argv, and is not in the
    // count passed on.
    argv.push_back(nullptr);
    ProgramOptions nested;
    REQUIRE(ParseCommandLine(nested, static_cast<int>(split.size()), argv.data(), TitlePatternFault));
    CHECK(WideToUtf8(nested.program) == "C:\\my tools\\app.exe");
    CHECK(WideToUtf8(nested.args) == "\" --timeout=1");
    CHECK(WideToUtf8(nested.regex) == "a=\"b\"");
    // Still the default: the --timeout=1 inside args was text, not an option.
    CHECK(nested.timeout == 0);
    // -10 as a 32-bit pattern: 4294967296 - 10 = 4294967286, or 0xFFFFFFF6.
    CHECK(nested.x == 0xFFFFFFF6u);
    CHECK_FALSE(nested.help);
}
