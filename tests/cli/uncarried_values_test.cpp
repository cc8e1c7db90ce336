// Values that no interpreter command can carry to the target exactly are
// invalid values like any other: exit 2, one complaint naming the reason, no
// run and no help listing.

#include <doctest.h>

#include "test_support.h"

#include <string>
#include <vector>

namespace {

constexpr DWORD kChildLimitMs = 30000;

constexpr std::size_t kInterpreterLimit = 8191;

// "cmd /d /v:off /s /c ^"^"t.exe^" " and the closing "^"" around the
// escaped args: 34 characters besides them, and "set PROMPT=^&" (13) when
// this environment has no PROMPT for the interpreters to keep.
std::size_t FrameAroundArgs()
{
    return 34 + (GetEnvironmentVariableW(L"PROMPT", nullptr, 0) > 0 ? 0 : 13);
}

}  // namespace

TEST_CASE("values the interpreter cannot carry: exit 2 and the reason")
{
    const std::string quote = " (a double quote cannot stand in a program path)\n";
    const std::string lineBreak = " (a line break ends the interpreter's command)\n";
    const std::string percent = " (the command interpreter expands % inside the quoted program path)\n";
    const std::size_t frame = FrameAroundArgs();
    const std::wstring longArgs(kInterpreterLimit - frame + 1, L'a');
    // Each & takes three carets: the length that counts is the escaped one.
    const std::wstring longEscaped((kInterpreterLimit - frame) / 4 + 1, L'&');
    const std::string tooLong = " (the interpreter's command would have " + std::to_string(kInterpreterLimit + 1) +
                                " characters, more than its 8191)\n";
    const std::string tooLongEscaped = " (the interpreter's command would have " +
                                       std::to_string(frame + 4 * longEscaped.size()) +
                                       " characters, more than its 8191)\n";
    const struct {
        std::vector<std::wstring> arguments;
        std::string complaints;
    } cases[] = {
        {{L"--program=C:\\a\"b.exe"}, "Invalid option value for program: C:\\a\"b.exe" + quote},
        {{L"--program=\"t.exe\"", L"--args=x"}, "Invalid option value for program: \"t.exe\"" + quote},
        {{L"--program=C:\\50%\\t.exe"}, "Invalid option value for program: C:\\50%\\t.exe" + percent},
        {{L"--program=%SystemRoot%\\notepad.exe"},
         "Invalid option value for program: %SystemRoot%\\notepad.exe" + percent},
        {{L"--program=a\nb.exe"}, "Invalid option value for program: a\nb.exe" + lineBreak},
        {{L"--program=t.exe", L"--args=a\nb"}, "Invalid option value for args: a\nb" + lineBreak},
        {{L"--program=t.exe", L"--args=a\rb"}, "Invalid option value for args: a\rb" + lineBreak},
        {{L"--args=\r\n", L"--program=t.exe"}, "Invalid option value for args: \r\n" + lineBreak},
        // As with any invalid value, help does not override it.
        {{L"--help", L"--args=x\n"}, "Invalid option value for args: x\n" + lineBreak},
        {{L"--program=t.exe", L"--args=" + longArgs, L"--help"},
         "Invalid option value for args: " + WideToUtf8(longArgs) + tooLong},
        {{L"--program=t.exe", L"--args=" + longEscaped},
         "Invalid option value for args: " + WideToUtf8(longEscaped) + tooLongEscaped},
        // Two problems, two lines, in argument order.
        {{L"--program=a\"", L"--args=b\n"},
         "Invalid option value for program: a\"" + quote + "Invalid option value for args: b\n" + lineBreak},
    };
    for (const auto& testCase : cases) {
        INFO("arguments: ", WideToUtf8(JoinCommandLine(L"quorvane.exe", testCase.arguments)));
        ProcessResult run = RunProgram(ToolPath(), testCase.arguments, kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 2);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError == Crlf(testCase.complaints));
    }
}

TEST_CASE("values the interpreter can carry are accepted, up to its length limit")
{
    const std::size_t frame = FrameAroundArgs();
    const std::vector<std::vector<std::wstring>> cases = {
        {L"--program=C:\\R&D (x)\\^!;,=\u00e9.exe", L"--args=% ! \" ^ & | < > ( ) \\ \t\u4e2d"},
        {L"--program=t.exe", L"--args=" + std::wstring(kInterpreterLimit - frame, L'a')},
        {L"--program=t.exe", L"--args=" + std::wstring((kInterpreterLimit - frame) / 4, L'&')},
    };
    for (const auto& arguments : cases) {
        INFO("arguments: ", WideToUtf8(JoinCommandLine(L"quorvane.exe", arguments)));
        std::vector<std::wstring> withHelp = arguments;
        withHelp.push_back(L"--help");
        ProcessResult run = RunProgram(ToolPath(), withHelp, kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 0);
        CHECK(run.standardError.empty());
    }
}
