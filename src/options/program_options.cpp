#include "options/program_options.h"

const ProgramOptions* Settings = nullptr;

bool HasWindowPlacement(const ProgramOptions& options)
{
    return options.x != kPlacementNotGiven || options.y != kPlacementNotGiven ||
           options.width != kPlacementNotGiven || options.height != kPlacementNotGiven;
}
