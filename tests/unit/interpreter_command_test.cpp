// The command text for the interpreter, written out by hand for each case,
// and the values it cannot carry. Whether the interpreters really read it back
// exactly is the end-to-end and reliability tests' part.

#include <doctest.h>

#include "options/interpreter_command.h"
#include "test_support.h"

#include <string>

TEST_CASE("interpreter command: one level of carets per interpreter, nothing trailing")
{
    const struct {
        const wchar_t* program;
        const wchar_t* args;
        const wchar_t* command;
    } cases[] = {
        {L"notepad.exe", L"", L"cmd /d /v:off /s /c ^\"^\"notepad.exe^\"^\""},
        {L"notepad.exe", L"Z:\\tmp\\exists.txt", L"cmd /d /v:off /s /c ^\"^\"notepad.exe^\" Z:\\tmp\\exists.txt^\""},
        // Trailing and doubled spaces are the caller's own and stay.
        {L"a.exe", L" x  ", L"cmd /d /v:off /s /c ^\"^\"a.exe^\"  x  ^\""},
        // Inside the quotes the second interpreter takes & as text; the first
        // reads it outside any quotes and needs a caret.
        {L"C:\\R&D\\t.exe", L"", L"cmd /d /v:off /s /c ^\"^\"C:\\R^&D\\t.exe^\"^\""},
        {L"t.exe", L"x & echo INJECTED> f", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" x ^^^& echo INJECTED^^^> f^\""},
        {L"t.exe", L"a|b ^ (c) <d>", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" a^^^|b ^^^^ ^^^(c^^^) ^^^<d^^^>^\""},
        // The character after a percent sign gets a caret at each level, so
        // no name that the expansion looks up is a variable's.
        {L"t.exe", L"%PATH%", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" ^^^%^^PATH^^^%^\""},
        {L"t.exe", L"%%", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" ^^^%^^^%^\""},
        {L"t.exe", L"50%", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" 50^^^%^\""},
        // Quotes, balanced or not, never open a quoted part.
        {L"t.exe", L"\"a b\" \"c", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" ^^^\"a b^^^\" ^^^\"c^\""},
        {L"t.exe", L"\\\\\"\\", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" \\\\^^^\"\\^\""},
        {L"t.exe", L"!x!", L"cmd /d /v:off /s /c ^\"^\"t.exe^\" ^^^!x^^^!^\""},
        {L"C:\\\u00e9\u4e2d (x)\\t.exe", L"\u0422\u0451",
         L"cmd /d /v:off /s /c ^\"^\"C:\\\u00e9\u4e2d ^(x^)\\t.exe^\" \u0422\u0451^\""},
    };
    for (const auto& testCase : cases) {
        CAPTURE(WideToUtf8(testCase.program));
        CAPTURE(WideToUtf8(testCase.args));
        CHECK(WideToUtf8(BuildInterpreterCommand(testCase.program, testCase.args, true)) ==
              WideToUtf8(testCase.command));
    }
}

TEST_CASE("interpreter command: without PROMPT in the environment the second interpreter removes its own")
{
    CHECK(WideToUtf8(BuildInterpreterCommand(L"t.exe", L"", false)) ==
          WideToUtf8(L"cmd /d /v:off /s /c ^\"set PROMPT=^&^\"t.exe^\"^\""));
    CHECK(WideToUtf8(BuildInterpreterCommand(L"t.exe", L"a&b", false)) ==
          WideToUtf8(L"cmd /d /v:off /s /c ^\"set PROMPT=^&^\"t.exe^\" a^^^&b^\""));
    const bool defined = GetEnvironmentVariableW(L"PROMPT", nullptr, 0) > 0;
    CHECK(BuildInterpreterCommand(L"t.exe", L"x") == BuildInterpreterCommand(L"t.exe", L"x", defined));
}

TEST_CASE("interpreter command: the values no command can carry are named")
{
    CHECK(UncarriedProgramCharacter(L"C:\\R&D (1)\\^!x;,=.exe") == nullptr);
    CHECK(UncarriedArgsCharacter(L"% ! \" ^ & | < > ( ) \\ \u00e9") == nullptr);
    CHECK(UncarriedProgramCharacter(L"C:\\a\"b.exe") != nullptr);
    CHECK(UncarriedProgramCharacter(L"C:\\50%\\b.exe") != nullptr);
    CHECK(UncarriedProgramCharacter(L"C:\\a\nb.exe") != nullptr);
    CHECK(UncarriedArgsCharacter(L"a\nb") != nullptr);
    CHECK(UncarriedArgsCharacter(L"a\rb") != nullptr);
}
