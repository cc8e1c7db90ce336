// The command line that reaches the target: exactly "PROGRAM" ARGS through
// the real chain (nested executive, two interpreters, target), for the cases
// that once ran other commands or altered the text; and the target's
// environment, which is the supervisor's.

#include "supervision.h"

#include "caller_checks.h"
#include "echo_target.h"

#include <doctest.h>

#include <algorithm>

namespace {

struct EchoedRun {
    SupervisedRun run;
    bool echoed = false;
    std::wstring line;
};

EchoedRun RunEchoTarget(const std::wstring& target, const std::wstring& args)
{
    EchoedRun echoed;
    echoed.run = Supervise({L"--program=" + target, L"--args=" + args, L"--timeout=60"});
    echoed.echoed = ReadEchoedLine(target, echoed.line);
    return echoed;
}

void CheckEndedByItself(const SupervisedRun& run, Caller caller = Caller::current())
{
    // A target that never started shows here: which processes the debugger
    // saw and what the interpreters said.
    INFO("stderr of the run:\n", run.result.standardError);
    CHECK_EQ_AT(caller, run.result.exitCode, 7u);
    CHECK_AT(caller, EndsWithReturnCode(run, 7));
    CHECK_AT(caller, !run.result.timedOut);
    CHECK_AT(caller, !run.result.pipeHeldOpen);
    // Nested executive, two interpreters and the target.
    CHECK_EQ_AT(caller, run.treeProcessIds.size(), 4u);
    CHECK_AT(caller, TreeStillAlive(run).empty());
}

// What a case may leave in its directory: the target's folder, the target
// and its two reports, and the files the case made itself.
void CheckOnlyExpectedEntries(const std::wstring& directory, std::vector<std::wstring> expected,
                              Caller caller = Caller::current())
{
    std::vector<std::wstring> found = EntriesUnder(directory);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    std::string listing;
    for (const std::wstring& entry : found) listing += WideToUtf8(entry) + "\n";
    INFO("entries:\n", listing);
    CHECK_AT(caller, found == expected);
}

std::vector<std::wstring> TargetEntries(const std::wstring& folder)
{
    return {folder, folder + L"\\qvcmdecho.exe", folder + L"\\qvcmdecho.exe.cmdline",
            folder + L"\\qvcmdecho.exe.environment"};
}

}  // namespace

TEST_CASE("every character of args reaches the target, and none starts a command or redirects")
{
    const std::wstring directory = MakeTestDirectory(L"target-args");
    const std::wstring d = directory + L"\\";
    const struct {
        const char* what;
        std::wstring args;
    } cases[] = {
        {"a path, no trailing space", d + L"exists.txt"},
        {"& with a second command", L"x & echo INJECTED> " + d + L"inj.txt"},
        {"a pipe", L"a|b | echo INJECTED> " + d + L"pipe.txt"},
        {"redirections", L"<in e>" + d + L"redirect.txt 2>&1 >>" + d + L"append.txt"},
        {"parentheses around a command", L") & echo INJECTED> " + d + L"paren.txt & ("},
        {"quotes around a command", L"\" & echo INJECTED> " + d + L"quote.txt & \""},
        {"carets", L"^ ^^ a^b ^& ^"},
        {"percent signs of no variable", L"%QV_NEVER_DEFINED_NAME% 100% %% %~dp0 %1 %* % %"},
        {"a caret that would hide a name", L"%^PATH% ^%PATH^%"},
        {"exclamation marks", L"!PATH! !x ! !!"},
        {"quotes balanced and not", L"\"a b\" \"c \\\"d\\\" e\\\\\" \"unbalanced"},
        {"backslashes", L"\\\\server\\share\\ C:\\dir\\ \\\\\\\" end\\"},
        {"spaces and tabs at both ends", L"  \t spaced \t  "},
        {"control characters other than line breaks", L"\x01\x07\x08\x1a\x1b\x1f\x7f x\x0b\x0c"},
        {"non-ASCII text", L"\u0422\u0451\u0441\u0442 \u4e2d\u6587 \u00e9 \U0001F600"},
        {"everything at once", L"&|<>^()%!\"\\ ,;=`'[]{}~#$@+-*?"},
    };
    int number = 0;
    std::vector<std::wstring> expected;
    for (const auto& testCase : cases) {
        const std::wstring folder = L"case" + std::to_wstring(++number);
        const std::wstring target = PlaceEchoTarget(d + folder);
        REQUIRE(!target.empty());
        INFO("case: ", testCase.what, ", args: ", WideToUtf8(testCase.args));
        EchoedRun echoed = RunEchoTarget(target, testCase.args);
        CheckEndedByItself(echoed.run);
        REQUIRE(echoed.echoed);
        CHECK(WideToUtf8(echoed.line) == WideToUtf8(ExpectedTargetLine(target, testCase.args)));
        for (const std::wstring& entry : TargetEntries(folder)) expected.push_back(entry);
    }
    // No command ran and nothing was redirected: no file besides the targets'.
    CheckOnlyExpectedEntries(directory, expected);
}

TEST_CASE("a defined variable's name in args is not expanded")
{
    const std::wstring directory = MakeTestDirectory(L"target-percent");
    const std::wstring target = PlaceEchoTarget(directory + L"\\t");
    REQUIRE(!target.empty());
    const std::wstring args = L"%PATH% %path%";
    EchoedRun echoed = RunEchoTarget(target, args);
    CheckEndedByItself(echoed.run);
    REQUIRE(echoed.echoed);
    const bool asOnWindows = echoed.line == ExpectedTargetLine(target, args);
    if (RunningUnderWine() && !asOnWindows) {
        // Wine 8's cmd expands %NAME% after it has dropped the carets, so no
        // text can keep a defined name from it; Windows' cmd expands before it
        // reads carets, and the caret after each % hides the name there.
        // Wine 10's cmd does as Windows' does.
        wchar_t path[32768] = {};
        REQUIRE(GetEnvironmentVariableW(L"PATH", path, 32768) > 0);
        CHECK(WideToUtf8(echoed.line) == WideToUtf8(ExpectedTargetLine(target, std::wstring(path) + L" " + path)));
    } else {
        CHECK(WideToUtf8(echoed.line) == WideToUtf8(ExpectedTargetLine(target, args)));
    }
}

TEST_CASE("program folders with the interpreter's metacharacters start the target")
{
    const std::wstring directory = MakeTestDirectory(L"target-folders");
    const std::wstring d = directory + L"\\";
    const std::wstring folders[] = {
        L"R&D",
        L"a b (x86) ^!",
        L"\u0422\u0435\u0441\u0442 & \u4e2d ;,=",
        L"x , y ^& z",
        L"!PATH!",
        L"')({}[]~#$@+-`",
    };
    std::vector<std::wstring> expected;
    for (const std::wstring& folder : folders) {
        INFO("folder: ", WideToUtf8(folder));
        const std::wstring target = PlaceEchoTarget(d + folder);
        REQUIRE(!target.empty());
        for (const std::wstring& args : {std::wstring(), std::wstring(L"x & echo INJECTED> ") + d + L"inj.txt"}) {
            INFO("args: ", WideToUtf8(args));
            DeleteFileW((target + L".cmdline").c_str());
            EchoedRun echoed = RunEchoTarget(target, args);
            CheckEndedByItself(echoed.run);
            REQUIRE(echoed.echoed);
            CHECK(WideToUtf8(echoed.line) == WideToUtf8(ExpectedTargetLine(target, args)));
        }
        for (const std::wstring& entry : TargetEntries(folder)) expected.push_back(entry);
    }
    CheckOnlyExpectedEntries(directory, expected);
}

TEST_CASE("notepad opens the file named in args: its title has no stray space")
{
    const std::wstring directory = MakeTestDirectory(L"target-notepad");
    const std::wstring file = directory + L"\\exists.txt";
    REQUIRE(WriteFileBytes(file, "text\r\n"));
    SupervisedRun run = Supervise({L"--program=notepad.exe", L"--args=" + file, L"--regex=^exists\\.txt - Notepad$",
                                   L"--closeonmatch=on", L"--timeout=60"});
    CHECK(run.result.exitCode == 0);
    CHECK(EndsWithReturnCode(run, 0));
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("the target's environment is the supervisor's")
{
    const std::wstring directory = MakeTestDirectory(L"target-environment");
    const std::wstring target = PlaceEchoTarget(directory + L"\\t");
    REQUIRE(!target.empty());
    EchoedRun echoed = RunEchoTarget(target, L"x");
    CheckEndedByItself(echoed.run);
    std::vector<std::wstring> seen;
    REQUIRE(ReadEchoedEnvironment(target, seen));
    std::vector<std::wstring> own;
    wchar_t* block = GetEnvironmentStringsW();
    REQUIRE(block != nullptr);
    for (const wchar_t* at = block; *at != L'\0'; at += lstrlenW(at) + 1) own.push_back(at);
    FreeEnvironmentStringsW(block);
    // Names that start with "=" are the interpreters' own records of each
    // drive's current folder and of the last exit code.
    auto withoutInterpreterRecords = [](std::vector<std::wstring> variables) {
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [](const std::wstring& entry) { return entry.rfind(L"=", 0) == 0; }),
                        variables.end());
        std::sort(variables.begin(), variables.end());
        return variables;
    };
    seen = withoutInterpreterRecords(seen);
    own = withoutInterpreterRecords(own);
    std::string difference;
    for (const std::wstring& entry : seen) {
        if (!std::binary_search(own.begin(), own.end(), entry)) difference += "added: " + WideToUtf8(entry) + "\n";
    }
    for (const std::wstring& entry : own) {
        if (!std::binary_search(seen.begin(), seen.end(), entry)) difference += "missing: " + WideToUtf8(entry) + "\n";
    }
    INFO(difference);
    CHECK(difference.empty());
}
