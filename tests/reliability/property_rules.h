#pragma once
// Property checks of the command line, in-process: random argument vectors
// from a fixed seed, judged by a statement of the rules written here, apart
// from the product's own code. Shared by the fast subset and the full suite.

#include "section_report.h"

#include <cstdint>

// The parser against the acceptance rules: result, settings and the exact
// complaints on stderr. Figures: vectors, disagreements, exceptions.
SectionReport CheckParserProperty(std::uint32_t seed, int vectors);

// The real tool given values as large as a command line carries (regex
// values nested thousands deep, long numbers): it must answer as the rules
// say, with 2 and its complaints or with 3, and never crash.
SectionReport CheckHugeValuesThroughTheTool(std::uint32_t seed, int samples);

// BuildNestedCommandLine, then the platform's own splitter: every argument
// must come back byte for byte.
SectionReport CheckNestedRoundTrip(std::uint32_t seed, int vectors);

// The same, through a real nested executive (quorvane.exe started with the
// built line): it echoes every value in its "Invalid option value" complaint.
SectionReport CheckRealNestedExecutive(std::uint32_t seed, int samples);
