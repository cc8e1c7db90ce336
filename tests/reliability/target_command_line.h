#pragma once
// The target's raw command line through the real chain (quorvane.exe, the
// nested executive, two interpreters, the echo target), for random program
// folder names and args over an alphabet rich in the interpreter's
// metacharacters, quotes, backslashes, spaces, control characters and
// non-ASCII letters, with fragments that would run a command or redirect
// output if any reading let them. Shared by the fast subset and the full
// suite.

#include "section_report.h"

#include <cstdint>

struct TargetCommandLinePlan {
    std::uint32_t seed = 0;
    int runs = 0;
    int parallel = 4;  // runs at the same time
    Deadline deadline;
};

// Figures: runs, lines that differ from "PROGRAM" ARGS, files that an
// injected command or redirection left, runs not ending with 7.
SectionReport CheckTargetCommandLines(const TargetCommandLinePlan& plan);
