/*
 * Holds the process-wide settings pointer and answers two questions: verbosity, off until the
 * pointer is set, and placement, where one given value suffices.
 */
#include "options/program_options.h"

const ProgramOptions* Settings = nullptr;

bool SettingsAreVerbose()
{
    const ProgramOptions* settings = Settings;
    return settings != nullptr && settings->verbose;
}

bool HasWindowPlacement(const ProgramOptions& options)
{
    return options.x != kPlacementNotGiven || options.y != kPlacementNotGiven ||
           options.width != kPlacementNotGiven || options.height != kPlacementNotGiven;
}
