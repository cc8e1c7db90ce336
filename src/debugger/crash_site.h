#pragma once
// Where a crash happened, in the terms the line that tells it uses: the
// exception, the process and its image, and the module that holds the
// faulting address. Read from the faulting process while it is stopped at the
// fault.

#include "outcome/run_outcome.h"

#include <windows.h>

CrashSite DescribeCrash(const DEBUG_EVENT& event);
