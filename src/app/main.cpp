#include "outcome/return_code.h"
#include "platform/project_info.h"
#include "app/run_main.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/stack_overflow.h"
#include "options/parse_command_line.h"
#include "options/program_options.h"
#include "titles/title_pattern.h"

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    InstallStackOverflowReport();
    // Never destroyed: a title search still running when the supervisor
    // returns goes on reading the settings and the compiled pattern until the
    // process ends.
    ProgramOptions& options = *new ProgramOptions;
    Settings = &options;
    if (!ParseCommandLine(options, argc, argv, TitlePatternFault)) return BadArguments;
    return RunMain();
}
