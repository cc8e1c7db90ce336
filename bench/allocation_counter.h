#pragma once
// Counts the runner's calls of the global allocation functions (all threads).

#include <windows.h>

long AllocationCount();
