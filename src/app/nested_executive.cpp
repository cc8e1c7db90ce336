#include "outcome/return_code.h"
#include "app/run_main.h"
#include "diagnostics/diagnostics.h"
#include "options/interpreter_command.h"
#include "options/program_options.h"

#include <cstdlib>
#include <string>

int RunNestedExecutive()
{
    const ProgramOptions& options = *Settings;
    // Handed over wide: narrowing would corrupt every path or argument
    // outside Latin-1.
    const std::wstring command = BuildInterpreterCommand(options.program, options.args);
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
