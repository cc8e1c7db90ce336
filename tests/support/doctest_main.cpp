#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "platform/project_info.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"

// The test programs' entry point tells the diagnostics what the tool's does.
int main(int argc, char** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    return doctest::Context(argc, argv).run();
}
