#pragma once
// The property checks at full size: batches of vectors, each run by a child
// copy of the suite (stress_suite --child=parser|nested|executive --seed=S
// --count=N), so that a crash of the code under test is counted as a crash
// instead of ending the suite.

#include "section_report.h"
#include "suite_options.h"

#include <cstdint>

// The child's side: runs its one batch and prints its report; the exit code.
int RunChild(const SuiteOptions& options);

// The parent's side: the whole check in batches of `batchSize`, each allowed
// `batchLimitMs`; what the deadline leaves undone is counted.
SectionReport RunPropertyInBatches(const char* section, const wchar_t* mode, std::uint32_t seed, int total,
                                   int batchSize, DWORD batchLimitMs, const Deadline& deadline);
