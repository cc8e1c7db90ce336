#pragma once
// The nested executive's command line: this executable's own path followed by
// every argument the supervisor received, re-quoted so that the nested
// executive's start-up code splits them back into the same strings.

#include "options/program_options.h"

#include <string>

std::wstring BuildNestedCommandLine(const ProgramOptions& options);

// One argument written as its prefix up to the first "=", then its value in
// double quotes, escaped for the platform's argument splitter.
void AppendQuotedArgument(std::wstring& commandLine, const std::wstring& argument);
