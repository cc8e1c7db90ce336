#pragma once
// Bad environments, measured over whole runs of the real quorvane.exe, for
// the fast subset and the full suite (tests/stress).

#include "section_report.h"

struct EnvironmentPlan {
    int repeats = 1;
    Deadline deadline;
};
// Unwritable snapshot paths, odd program paths, a directory as the program,
// nearly two hundred live processes at once, a flood of debug events.
SectionReport MeasureBadEnvironment(const EnvironmentPlan& plan);
