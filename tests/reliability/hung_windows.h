#pragma once
// A window that hangs, measured over whole runs of the real quorvane.exe, for
// the fast subset and the full suite (tests/stress).

#include "section_report.h"

struct HungPlan {
    int runs = 2;              // alternating: the hung window above and below the matching one
    Deadline deadline;
};
// A hung window of the tree beside a window whose title comes to match.
SectionReport MeasureHungWindows(const HungPlan& plan);
