#include "options/program_options.h"

const ProgramOptions* Settings = nullptr;

const OptionSpec OptionTable[OptionCount] = {
    {L"help", L"Show this help information"},
    {L"program", L"Path to the program to run (required)"},
    {L"args", L"Arguments to the program"},
    {L"regex", L"The regular expression you want to search the title for"},
    {L"frequency", L"How often to check the regex on the title (in seconds, 1 is default)"},
    {L"regexsnapshot", L"Path to screen snapshot to take if expression matches title (.BMP)"},
    {L"closeonmatch", L"Send a window close message to the application if regex matches"},
    {L"searchall", L"Search windows of all processes for regex, not just those this spawns"},
    {L"timeout", L"Number of seconds the program run before closing it due to timeout"},
    {L"timeoutsnapshot", L"Path to screen snapshot to take if timeout period elapses (.BMP)"},
    {L"crashsnapshot", L"Path to screen snapshot to take if program crashes (.BMP)"},
    {L"defer", L"If the program is already running, wait on execution of new instance"},
    {L"x", L"X position to ask program window to move to"},
    {L"y", L"Y position to ask program window to move to"},
    {L"width", L"Requested width of program window"},
    {L"height", L"Requested height of program window"},
    {L"verbose", L"Verbose debugging mode"},
    {L"shutdownevent", L"Internal use only, passed to nested executive for debug control"},
};

bool HasWindowPlacement(const ProgramOptions& options)
{
    return options.x != kPlacementNotGiven || options.y != kPlacementNotGiven ||
           options.width != kPlacementNotGiven || options.height != kPlacementNotGiven;
}
