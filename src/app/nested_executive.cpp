#include "outcome/return_code.h"
#include "app/run_main.h"
#include "diagnostics/diagnostics.h"
#include "options/interpreter_command.h"
#include "options/program_options.h"
#include "platform/start_refusal.h"
#include "platform/sync_objects.h"

#include <cstdlib>
#include <string>

int RunNestedExecutive()
{
    const ProgramOptions& options = *Settings;
    // Handed over wide: narrowing would corrupt every path or argument
    // outside Latin-1.
    const std::wstring command = BuildInterpreterCommand(options.program, options.args);
    VerboseLog(L"system(%ls) starting...", command.c_str());
    int result = -1;
    const DWORD error = RetryRefusedStart(
        [&](DWORD& failure) {
            result = _wsystem(command.c_str());
            failure = static_cast<DWORD>(_doserrno);
            return result != -1;
        },
        [&] {
            VerboseLog(L"system(%ls) could not start the interpreter, refused for a moment: trying again",
                       command.c_str());
        });
    VerboseLog(L"system(%ls) returned with result %d", command.c_str(), result);
    if (result == -1) {
        // Nothing was started, so nothing of the tree will ever end: waiting
        // would hold a run without a timeout for ever. This process's end is
        // the tree's, and the run tells that the program did not start.
        VerboseLog(L"The interpreter could not be started (error %lu): the nested executive ends",
                   static_cast<unsigned long>(error));
        return ClosedEarly;
    }

    // Nothing ever sets this event: the supervisor's end ends this process.
    const UniqueHandle neverSet = NewEvent(EventReset::Manual);
    VerboseLog(L"Waiting indefinitely, must kill this thread");
    WaitSignalled(neverSet.get(), INFINITE);
    return ClosedEarly;
}
