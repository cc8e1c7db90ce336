// qvbench_min_nested: the least a nested program between a debugger and its
// target must do, the other half of the design's floor. It hands the rest of
// its own command line, verbatim, to the C runtime's system(), which runs it
// as "%COMSPEC% /c COMMAND" as the nested executive's does, and exits with
// its result.

#include "command_tail.h"

#include <windows.h>

#include <cstdlib>

int wmain()
{
    const wchar_t* command = CommandTail();
    if (*command == L'\0') return 2;
    return _wsystem(command);
}
