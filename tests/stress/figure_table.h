#pragma once
// The suite's result: every section's figures against their goals, as one
// table on standard output, then each section's problems and notes.

#include "section_report.h"

#include <windows.h>

#include <vector>

struct SectionResult {
    SectionReport report;
    DWORD elapsedMs;
};

void PrintTable(const std::vector<SectionResult>& sections, DWORD totalMs);
