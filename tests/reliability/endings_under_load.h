#pragma once
// Every ending of the exit-code table under load, measured over whole runs of
// the real quorvane.exe, for the fast subset and the full suite (tests/stress).

#include "section_report.h"

struct EndingsPlan {
    int rounds = 1;            // each round runs every ending once
    int parallel = 8;          // runs at the same time
    int deferPairs = 1;        // one Cancel and one Retry ending each, one at a time
    Deadline deadline;
};
// The endings 0, 4, 5, 6, 7, 2 and 3 several at once, and the defer endings
// (Cancel, Retry) one at a time beside them.
SectionReport MeasureEndingsUnderLoad(const EndingsPlan& plan);
