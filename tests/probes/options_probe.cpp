// options_probe: runs the option parser or the nested command-line builder on
// its own arguments, so a test can read their exact output bytes.
//
//   options_probe parse ARG...   ParseCommandLine on ARG... (with "parse" in
//                                the place of argv[0]); its complaints go to
//                                stderr, then one "field=value" line per
//                                setting and "result=0|1" to stdout.
//   options_probe nested ARG...  BuildNestedCommandLine for a supervisor that
//                                received ARG...; the line goes to stdout.
//
// Exit code 0 when the probe ran, 90 on a bad probe mode.

#include "platform/project_info.h"
#include "diagnostics/diagnostics.h"
#include "options/nested_command_line.h"
#include "options/parse_command_line.h"
#include "titles/title_pattern.h"
#include "options/program_options.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <cwchar>

namespace {

void PrintFlag(const wchar_t* name, bool value)
{
    wprintf(L"%ls=%d\n", name, value ? 1 : 0);
}

void PrintNumber(const wchar_t* name, std::uint32_t value)
{
    wprintf(L"%ls=%u\n", name, static_cast<unsigned>(value));
}

void PrintText(const wchar_t* name, const std::wstring& value)
{
    wprintf(L"%ls=%ls\n", name, value.c_str());
}

void PrintSettings(const ProgramOptions& options, bool result)
{
    PrintFlag(L"help", options.help);
    PrintText(L"regex", options.regex);
    PrintFlag(L"verbose", options.verbose);
    PrintNumber(L"frequency", options.frequency);
    PrintNumber(L"timeout", options.timeout);
    PrintText(L"crashsnapshot", options.crashsnapshot);
    PrintText(L"regexsnapshot", options.regexsnapshot);
    PrintText(L"timeoutsnapshot", options.timeoutsnapshot);
    PrintText(L"program", options.program);
    PrintText(L"args", options.args);
    PrintFlag(L"defer", options.defer);
    PrintNumber(L"x", options.x);
    PrintNumber(L"y", options.y);
    PrintNumber(L"width", options.width);
    PrintNumber(L"height", options.height);
    PrintFlag(L"searchall", options.searchall);
    PrintFlag(L"closeonmatch", options.closeonmatch);
    wprintf(L"shutdownevent=0x%X\n", static_cast<unsigned>(options.shutdownevent));
    PrintFlag(L"result", result);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    // The probe's own lines in UTF-8, like the tool's.
    _setmode(_fileno(stdout), _O_U8TEXT);
    _setmode(_fileno(stderr), _O_U8TEXT);
    if (argc < 2) {
        fwprintf(stderr, L"usage: options_probe parse|nested ARG...\n");
        return 90;
    }
    const std::wstring mode = argv[1];
    // The mode word stands where the tool's own path would: argv[0].
    int shiftedCount = argc - 1;
    wchar_t** shifted = argv + 1;

    ProgramOptions options;
    Settings = &options;
    if (mode == L"parse") {
        bool result = ParseCommandLine(options, shiftedCount, shifted, TitlePatternFault);
        PrintSettings(options, result);
        fflush(stdout);
        return 0;
    }
    if (mode == L"nested") {
        options.argc = shiftedCount;
        options.argv = shifted;
        std::wstring line = BuildNestedCommandLine(options);
        wprintf(L"%ls", line.c_str());
        fflush(stdout);
        return 0;
    }
    fwprintf(stderr, L"options_probe: unknown mode %ls\n", mode.c_str());
    return 90;
}
