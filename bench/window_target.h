#pragma once
// What the two scan figures share: a target that shows many visible
// top-level windows and is held up until released, the list of its windows,
// and the options of a scan whose pattern matches none of them.

#include "bench_common.h"

#include "options/program_options.h"

#include <windows.h>

#include <string>
#include <vector>

struct WindowTarget {
    explicit WindowTarget(const std::wstring& stem) : hold(stem) {}
    HoldPoint hold;
    BenchProcess process;
    // Its visible top-level windows, once it is up.
    std::vector<HWND> windows;
    // Every top-level window of the desktop then, the target's included.
    int desktopWindows = 0;
};

// Starts the target with `count` windows and makes it the registry of the
// core linked into the runner. False (a failure recorded for `figure`) when
// it did not come up; a different number of windows is recorded too.
bool StartWindowTarget(const std::string& figure, int count, WindowTarget& target);
// Lets the target go, waits for its end and empties the registry.
void EndWindowTarget(const std::string& figure, WindowTarget& target);

// The options of a scan whose pattern matches no title of the target.
bool ParseNeverMatchingOptions(ProgramOptions& options);
