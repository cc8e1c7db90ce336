#include "app/project_info.h"
#include "app/return_code.h"
#include "app/run_main.h"
#include "diagnostics/diagnostics.h"
#include "options/parse_command_line.h"
#include "options/program_options.h"

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kIssueTrackerAddress, SettingsAreVerbose);
    InstallStackOverflowReport();
    ProgramOptions options;
    Settings = &options;
    if (!ParseCommandLine(options, argc, argv)) return BadArguments;
    return RunMain();
}
