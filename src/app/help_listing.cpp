#include "app/project_info.h"
#include "app/return_code.h"
#include "app/run_main.h"
#include "options/program_options.h"
#include "version.h"

#include <cstdio>

void PrintHelpListing()
{
    wprintf(L"\n");
    wprintf(L"Quorvane %ls - runs a graphical program unattended and watches its window titles\n",
            QUORVANE_VERSION_TEXT);
    wprintf(L"Documentation and updates: %ls\n\n", kProjectWebPage);
    wprintf(L"Options are like --verbose=1 or --program=\"foo.exe\"\n");
    wprintf(L"For all options that are strings, enclose in quotes.\n");
    wprintf(L"To embed quotes in those strings, use \\\"\n");
    wprintf(L"For booleans, use on/true/yes/1 or off/false/no/0\n");
    wprintf(L"\n");
    wprintf(L"Tip: Long command line? Use ^ to join lines\n");
    wprintf(L"\n");
    wprintf(L"OPTION LIST:\n");
    wprintf(L"\n");
    for (const OptionSpec& option : OptionTable) {
        wprintf(L"  --%ls\n    %ls\n\n", option.name, option.description);
    }
    wprintf(L"RETURN CODE LIST:\n");
    wprintf(L"\n");
    for (int code = 0; code < ReturnCodeCount; ++code) {
        wprintf(L"  %d => %ls\n", code, ReturnCodeMessages[code]);
    }
    fflush(stdout);
}
