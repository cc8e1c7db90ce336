#pragma once
// The command-line parser: each `--name=value` argument is matched against the
// option table (options/option_table.h) and its value read into the field that
// the row names. Every rejected argument is named on standard error.

#include "options/program_options.h"

#include <string>

// Why a `regex` value is not a pattern the title monitor can search with, or
// empty when it is. The pattern belongs to the title monitor, so the entry
// point hands its check in.
using PatternCheck = std::wstring (*)(const std::wstring& value);

// False when any argument was unknown or its value rejected; `options` then
// holds what the accepted arguments set.
bool ParseCommandLine(ProgramOptions& options, int argc, wchar_t** argv, PatternCheck patternFault);
