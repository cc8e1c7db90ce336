#include "app/return_code.h"
#include "app/run_main.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"

#include <cstdlib>
#include <string>

int RunNestedExecutive()
{
    const ProgramOptions& options = *Settings;
    // The outer quotes are removed by the interpreter, which keeps the ones
    // around the program path. Handed over wide: narrowing would corrupt every
    // path or argument outside Latin-1.
    std::wstring command = L"cmd /c";
    command += L" \" ";
    command += L"\"" + options.program + L"\"";
    command += L" " + options.args + L" ";
    command += L"\"";
    VerboseLog(L"system(%ls) starting...", command.c_str());
    int result = _wsystem(command.c_str());
    VerboseLog(L"system(%ls) returned with result %d", command.c_str(), result);

    // Nothing ever sets this event: the supervisor's end ends this process.
    HANDLE neverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    VerboseLog(L"Waiting indefinitely, must kill this thread");
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(neverSet, INFINITE) == WAIT_OBJECT_0,
               __LINE__);
    return ClosedEarly;
}
