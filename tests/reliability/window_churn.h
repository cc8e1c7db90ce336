#pragma once
// Windows that come and go as fast as they can, measured over whole runs of
// the real quorvane.exe, for the fast subset and the full suite (tests/stress).

#include "section_report.h"

struct ChurnPlan {
    int runsEach = 1;          // runs with and runs without searchall
    DWORD churnMs = 3000;
    Deadline deadline;
};
// A target that creates, renames and destroys windows as fast as it can,
// scanned at frequency 0.
SectionReport MeasureWindowChurn(const ChurnPlan& plan);
