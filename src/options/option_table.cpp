/*
 * Lists the command-line options as constant data. Each row joins an option's name, a field
 * builder bound to the ProgramOptions member that belongs to it, and the help text. The builder is
 * chosen by the kind of value, and many also take the complaint text for a value that does not
 * fit. Code elsewhere reaches the rows through the span at the end, since the array itself is
 * private to this file.
 */
#include "options/option_table.h"

#include "options/interpreter_command.h"

namespace {

// The program and args rows carry different checks because the program path stands in double
// quotes, where % cannot be escaped, while args are escaped: "100%" is refused in a path but
// accepted in args. A line break is refused in both. The complaint texts repeat the option's name
// and its limits as plain words, and the help texts do the same with defaults such as 3 seconds,
// so a rename or a changed limit or default must be made there too. 4294967 seconds are 4294967000
// milliseconds, which still fit in 32 unsigned bits; one second more would not.
constexpr OptionSpec kOptionRows[] = {
    {L"help", SwitchField(&ProgramOptions::help),
     L"Show this help information"},
    {L"version", SwitchField(&ProgramOptions::version),
     L"Show the name and version of this tool"},
    {L"program", TextField(&ProgramOptions::program, UncarriedProgramCharacter),
     L"Path to the program to run (required)"},
    {L"args", TextField(&ProgramOptions::args, UncarriedArgsCharacter),
     L"Arguments to the program"},
    {L"regex", PatternField(&ProgramOptions::regex),
     L"The regular expression you want to search the title for"},
    {L"frequency", SecondsField(&ProgramOptions::frequency,
                               L"frequency takes a whole number of seconds up to 4294967, 0 to scan without a pause"),
     L"Check the regex on the title as windows change and at least every this many seconds (3 is default)"},
    {L"regexsnapshot", TextField(&ProgramOptions::regexsnapshot),
     L"Path to screen snapshot to take if expression matches title (.BMP, or .PNG by extension)"},
    {L"closeonmatch", BooleanField(&ProgramOptions::closeonmatch, L"closeonmatch takes on, true, yes or 1, or off, false, no or 0"),
     L"Send a window close message to the application if regex matches"},
    {L"searchall", BooleanField(&ProgramOptions::searchall, L"searchall takes on, true, yes or 1, or off, false, no or 0"),
     L"Search windows of all processes for regex, not just those this spawns"},
    {L"timeout", SecondsField(&ProgramOptions::timeout,
                             L"timeout takes a whole number of seconds up to 4294967, 0 for none"),
     L"Number of seconds the program run before closing it due to timeout"},
    {L"timeoutsnapshot", TextField(&ProgramOptions::timeoutsnapshot),
     L"Path to screen snapshot to take if timeout period elapses (.BMP, or .PNG by extension)"},
    {L"crashsnapshot", TextField(&ProgramOptions::crashsnapshot),
     L"Path to screen snapshot to take if program crashes (.BMP, or .PNG by extension)"},
    {L"defer", BooleanField(&ProgramOptions::defer, L"defer takes on, true, yes or 1, or off, false, no or 0"),
     L"If the program is already running, wait on execution of new instance"},
    {L"x", NumberField(&ProgramOptions::x, L"x takes a whole number of pixels, negative left of the screen"),
     L"X position to ask program window to move to"},
    {L"y", NumberField(&ProgramOptions::y, L"y takes a whole number of pixels, negative above the screen"),
     L"Y position to ask program window to move to"},
    {L"width", NumberField(&ProgramOptions::width, L"width takes a whole number of pixels"),
     L"Requested width of program window"},
    {L"height", NumberField(&ProgramOptions::height, L"height takes a whole number of pixels"),
     L"Requested height of program window"},
    {L"verbose", BooleanField(&ProgramOptions::verbose, L"verbose takes on, true, yes or 1, or off, false, no or 0"),
     L"Verbose debugging mode"},
    {L"handledfaults", BooleanField(&ProgramOptions::handledfaults, L"handledfaults takes on, true, yes or 1, or off, false, no or 0"),
     L"Count an access violation as a crash also when the program handles it (on is default)"},
    {L"crashdump", TextField(&ProgramOptions::crashdump),
     L"Path to a minidump of the faulting process to write if program crashes (.DMP)"},
    {L"report", ReportField(&ProgramOptions::report,
                            L"report takes a file name ending in .json (a JSON report) or .xml (a JUnit report)"),
     L"Path to a report of the run to write when it ends (.json for JSON, .xml for JUnit XML)"},
    {L"shutdownevent", HandleField(&ProgramOptions::shutdownevent),
     L"Internal use only, passed to nested executive for debug control"},
};

}  // namespace

// The span takes its length from the array, so a new row is included without a count to update. It
// owns nothing, and stays valid because the array lives as long as the program.
const std::span<const OptionSpec> OptionTable{kOptionRows};
