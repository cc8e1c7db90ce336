#include "options/nested_command_line.h"

#include "diagnostics/diagnostics.h"

namespace {

// By the splitter's rules, backslashes are literal unless they stand before
// a double quote: there 2n backslashes give n, and 2n+1 give n and a literal
// quote. The closing quote follows the value, so a trailing run counts too.
void AppendEscapedValue(std::wstring& out, const std::wstring& value, std::size_t from)
{
    std::size_t backslashes = 0;
    for (std::size_t at = from; at < value.size(); ++at) {
        wchar_t c = value[at];
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
}

}  // namespace

void AppendQuotedArgument(std::wstring& commandLine, const std::wstring& argument)
{
    std::size_t equals = argument.find(L'=');
    // Every argument that reaches here is "--name=value"; one without "=" is
    // still quoted whole so that it can never run into the next one.
    std::size_t valueStart = equals == std::wstring::npos ? 0 : equals + 1;
    commandLine += L' ';
    commandLine.append(argument, 0, valueStart);
    commandLine += L'"';
    AppendEscapedValue(commandLine, argument, valueStart);
    commandLine += L'"';
}

std::wstring BuildNestedCommandLine(const ProgramOptions& options)
{
    wchar_t modulePath[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    VerifyOrDie(L"GetmoduleName returned string longer than MAX_PATH", length < MAX_PATH);
    std::wstring commandLine = L"\"";
    commandLine.append(modulePath, length);
    commandLine += L'"';
    for (int index = 1; index < options.argc; ++index) {
        AppendQuotedArgument(commandLine, options.argv[index]);
    }
    return commandLine;
}
