/*
 * Picks what this process does from the parsed settings, which must be in place before the call.
 * The first case that applies wins: help, version, a missing program, the nested executive, and
 * last the supervisor.
 */
#include "app/run_main.h"

#include "app/supervisor_check.h"
#include "capture/snapshot_file.h"
#include "outcome/return_code.h"
#include "options/program_options.h"

#include "diagnostics/standard_streams.h"

int RunMain()
{
    const ProgramOptions& options = *Settings;
    if (options.help) {
        PrintHelpListing();
        return Success;
    }
    if (options.version) {
        PrintVersion();
        return Success;
    }
    // Tested ahead of --shutdownevent, so the copy started by a supervisor needs --program too.
    if (options.program.empty()) {
        WriteText(StandardStream::Error, L"No program specified via --program.  Nothing to do!\n");
        return NoProgram;
    }
    if (options.shutdownevent != 0) {
        if (!StartedBySupervisor(options.shutdownevent)) {
            WriteText(StandardStream::Error,
                      L"The option --shutdownevent is for internal use only: a supervisor gives it to the copy it "
                      L"starts.\n");
            return BadArguments;
        }
        return RunNestedExecutive();
    }
    // A snapshot path that can never be written fails now, not when the
    // snapshot is due (after the whole timeout, say).
    for (const std::wstring* path :
         {&options.regexsnapshot, &options.timeoutsnapshot, &options.crashsnapshot, &options.crashdump,
          &options.report}) {
        // An empty path means that output was not asked for, so there is nothing to check.
        if (!path->empty()) CheckSnapshotPath(*path);
    }
    return RunSupervisor();
}
