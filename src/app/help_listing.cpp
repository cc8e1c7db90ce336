/*
 * Builds the help text and the version line and writes them to standard output. The options and
 * return codes come from the tables the listing walks, so a new table entry shows up here without
 * a change to this code. The listing is gathered in one string and written with a single call.
 */
#include "platform/project_info.h"
#include "outcome/return_code.h"
#include "app/run_main.h"
#include "diagnostics/standard_streams.h"
#include "options/option_table.h"
#include "version.h"

namespace {

// Code 7's row says what a script meets without --searchall; with it, a tree
// that ended without a match does not end the run.
constexpr const wchar_t* kClosedEarlySearchAllNote =
    L" (not with --searchall: the run then waits on for a match in any window, up to --timeout, and without one "
    L"for good)";

}  // namespace

void PrintHelpListing()
{
    std::wstring listing = L"\n";
    listing += FormatText(L"Quorvane %ls - runs a graphical program unattended and watches its window titles\n",
                          QUORVANE_VERSION_TEXT);
    listing += FormatText(L"Documentation: %ls\n\n", kDocumentationPlace);
    listing += L"Options are like --verbose=1 or --program=\"foo.exe\"\n";
    listing += L"For all options that are strings, enclose in quotes.\n";
    listing += L"To embed quotes in those strings, use \\\"\n";
    listing += L"For booleans, use on/true/yes/1 or off/false/no/0\n";
    listing += L"\n";
    listing += L"Tip: Long command line? Use ^ to join lines\n";
    listing += L"\n";
    listing += L"OPTION LIST:\n";
    listing += L"\n";
    for (const OptionSpec& option : OptionTable) {
        listing += FormatText(L"  --%ls\n    %ls\n\n", option.name, option.description);
    }
    listing += L"RETURN CODE LIST:\n";
    listing += L"\n";
    // The number printed is also the index into ReturnCodeMessages, so the messages must stand in
    // the order of the codes, with one for every value below ReturnCodeCount.
    for (int code = 0; code < ReturnCodeCount; ++code) {
        // Only the ClosedEarly row gets the note; the others get an empty string for the last %ls.
        listing += FormatText(L"  %d => %ls%ls\n", code, ReturnCodeMessages[code],
                              code == ClosedEarly ? kClosedEarlySearchAllNote : L"");
    }
    WriteText(StandardStream::Output, listing);
}

void PrintVersion()
{
    WriteText(StandardStream::Output, FormatText(L"Quorvane %ls\n", QUORVANE_VERSION_TEXT));
}
