#include "options/interpreter_command.h"

#include <windows.h>

namespace {

// Outside double quotes each interpreter takes a caret as "the next character
// is plain text" and drops it. Escaped, a double quote opens no quoted part,
// so the interpreter never enters one where the target's text lies.
bool IsInterpreterSpecial(wchar_t c)
{
    switch (c) {
    case L'^': case L'&': case L'|': case L'<': case L'>': case L'(': case L')':
    case L'"': case L'%': case L'!':
        return true;
    default:
        return false;
    }
}

// One reading's worth of escaping, for text that lies outside double quotes.
// %NAME% is expanded before carets are looked at, and a caret cannot hide a
// percent sign; but the character after each percent sign is escaped, so
// every name the expansion looks up starts with a caret. No variable has such
// a name, and the caret is dropped after the expansion has passed.
std::wstring EscapeForOneReading(const std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size() * 2);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const wchar_t c = text[at];
        if (IsInterpreterSpecial(c) || (at > 0 && text[at - 1] == L'%')) escaped += L'^';
        escaped += c;
    }
    return escaped;
}

bool HasLineBreak(const std::wstring& value)
{
    return value.find_first_of(L"\r\n") != std::wstring::npos;
}

}  // namespace

std::wstring BuildInterpreterCommand(const std::wstring& program, const std::wstring& args, bool promptDefined)
{
    // What the second interpreter reads: the program in double quotes, where
    // every character but % and a line break is plain, then the arguments
    // escaped. Nothing follows, so the target's line has no trailing space.
    // "set PROMPT=" with nothing after the "=" removes the variable.
    std::wstring inner = promptDefined ? L"" : L"set PROMPT=&";
    inner += L"\"" + program + L"\"";
    if (!args.empty()) inner += L" " + EscapeForOneReading(args);
    // The first interpreter reads all of it outside quotes and drops one
    // level of carets. /s makes the second one strip exactly the outer pair of
    // quotes, whatever the text holds; /d keeps AutoRun commands out of the
    // chain and /v:off keeps ! plain.
    return L"cmd /d /v:off /s /c " + EscapeForOneReading(L"\"" + inner + L"\"");
}

std::wstring BuildInterpreterCommand(const std::wstring& program, const std::wstring& args)
{
    return BuildInterpreterCommand(program, args, GetEnvironmentVariableW(L"PROMPT", nullptr, 0) > 0);
}

const wchar_t* UncarriedProgramCharacter(const std::wstring& program)
{
    if (program.find(L'"') != std::wstring::npos) {
        return L"a double quote cannot stand in a program path";
    }
    if (HasLineBreak(program)) return L"a line break ends the interpreter's command";
    // Inside the double quotes that keep the path one word, the interpreter
    // expands %NAME% and offers no escape: a caret there is plain text.
    if (program.find(L'%') != std::wstring::npos) {
        return L"the command interpreter expands % inside the quoted program path";
    }
    return nullptr;
}

const wchar_t* UncarriedArgsCharacter(const std::wstring& args)
{
    if (HasLineBreak(args)) return L"a line break ends the interpreter's command";
    return nullptr;
}
