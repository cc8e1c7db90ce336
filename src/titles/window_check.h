#pragma once
// The check of one top-level window in a scan: candidate test, the one-time
// placement of the run's first ordinary window, the title search and, on a
// match, the snapshot and the close request.

#include "options/program_options.h"
#include "platform/work_gate.h"
#include "titles/title_pattern.h"

#include <windows.h>

#include <string>
#include <vector>

// What the run hands the scans for the tree's process ids: a copy taken in
// one go, under whatever lock guards them. `ids` keeps its capacity.
using TreeIdsCopier = void (*)(std::vector<DWORD>& ids);

// Set by the first placement and never cleared; title monitor thread only.
extern bool WindowPlaced;

// How long a window may take to answer one title message before its title is
// taken from its caption instead.
inline constexpr UINT kTitleReadTimeoutMs = 1000;
// How long one scan waits, in all, on windows that do not answer. Past it the
// rest of the scan reads captions only, so that many slow windows cannot hold
// a scan for long.
inline constexpr DWORD kScanAnswerBudgetMs = 2000;

// What every scan of a run works from: the run's settings and the pattern
// compiled from them.
struct TitleWatch {
    const ProgramOptions* settings = nullptr;
    TitlePattern pattern;
    // The end's gate that the scans pass, or null: a scan looks at it between
    // windows and stops once it is closed.
    WorkGate* gate = nullptr;
    // Copies the process ids of the tree, as the run's registry holds them
    // at the call; null for a tree of none.
    TreeIdsCopier copyTreeIds = nullptr;
};

// The tree's process ids through the watch's copier, into `ids`.
void CopyTreeIds(const TitleWatch& watch, std::vector<DWORD>& ids);

// Whether a scan has anything to do: a pattern to search for, or a window
// still to place. Without either, the run needs no scan at all.
bool ScanHasWork(const TitleWatch& watch);

// The thread and process that own a window; neither changes while the window
// exists.
struct WindowOwner {
    DWORD threadId = 0;
    DWORD processId = 0;
};

struct KnownWindow {
    HWND window = nullptr;
    WindowOwner owner;
};

// A window whose title's search took all the steps it is given. A search
// spends the same steps on the same title, so the window is passed over
// without a search while its title stays.
struct GivenUpTitle {
    HWND window = nullptr;
    std::wstring title;
};

// What one scan knows beyond a single window.
struct WindowScan {
    const TitleWatch* watch = nullptr;
    // The registry's ids, copied once at the start of the scan into the
    // caller's vector.
    std::vector<DWORD>* registeredIds = nullptr;
    // Threads whose windows did not answer in time during this scan: their
    // other windows are not asked again in it (they share one message queue).
    std::vector<DWORD> unansweringThreads;
    // Time spent waiting on windows that did not answer.
    DWORD waitedMs = 0;
    // A title matched and its actions were taken: the scan stopped there.
    bool matched = false;
    // The end's gate closed during the scan: it stopped at the next window.
    bool cutShort = false;
    // The owners of the windows that the last scan listed, by handle, and of
    // those that this scan has met so far. A window that both list is the same
    // window: a handle names another one only after its slot has been reused
    // 65,536 times (its upper half counts the reuses), and an entry lasts only
    // while every scan lists its window.
    std::vector<KnownWindow> knownOwners;
    std::vector<KnownWindow> listedOwners;
    // The desktop the scans list: this process's, which nothing here changes.
    HDESK desktop = nullptr;
    // The last few titles given up, and the watch whose pattern gave them up.
    std::vector<GivenUpTitle> givenUpTitles;
    const TitleWatch* givenUpFor = nullptr;
};

// One scan of every top-level window, as the title monitor runs it: FALSE
// after a match, TRUE otherwise. `registeredIds` gets the registry's ids,
// copied once at the scan's start (none with searchall), and keeps them for
// the caller afterwards. Title monitor thread only.
BOOL ScanWindows(const TitleWatch& watch, std::vector<DWORD>& registeredIds);

// The scan's enumeration callback: TRUE to go on, FALSE after a match. The
// argument is the scan's WindowScan.
BOOL CALLBACK MatchWindowProc(HWND window, LPARAM scan);
