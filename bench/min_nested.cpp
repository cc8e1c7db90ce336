// qvbench_min_nested: the least a nested program between a debugger and its
// target must do, the other half of the design's floor. It hands the rest of
// its own command line, verbatim, to the C runtime's system(), which runs it
// as "%COMSPEC% /c COMMAND" as the nested executive's does, and exits with
// its result.

#include <windows.h>

#include <cstdlib>

namespace {

// The command line after this program's own name, as the platform's
// splitter would see the first argument begin.
wchar_t* CommandTail()
{
    wchar_t* text = GetCommandLineW();
    bool quoted = false;
    for (; *text != L'\0'; ++text) {
        if (*text == L'"') quoted = !quoted;
        if (!quoted && (*text == L' ' || *text == L'\t')) break;
    }
    while (*text == L' ' || *text == L'\t') ++text;
    return text;
}

}  // namespace

int wmain()
{
    const wchar_t* command = CommandTail();
    if (*command == L'\0') return 2;
    return _wsystem(command);
}
