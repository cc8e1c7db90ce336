#pragma once
// The one line on standard error that tells a script's log why a run ended,
// in the user's terms. A run that ends with 0 has none.

#include "options/program_options.h"

#include <windows.h>

#include <string>

// The line for the decided ending, with its newline; empty when the ending
// has none (a success, or an ending that has already said why). Read once
// the run is decided and its tree ended. `closeGraceMs` is how long a window
// asked to close may take.
std::wstring RunEndingLine(const ProgramOptions& settings, DWORD closeGraceMs);
