#pragma once
// The one place that decides how a run ends. Every thread that meets an
// ending (the debugger thread's timeout and crash, a monitor thread's tree
// end, the supervisor's grace period, the defer dialog's Cancel, the title
// monitor's match during the searchall wait, the console's Ctrl+C) reports it here and nowhere
// else. The first report that decides wins; nothing later changes it. The
// supervisor waits for the decision and reads the code from here.

#include "options/program_options.h"

#include <windows.h>

enum class RunEnding {
    // An access violation in any process of the tree.
    Crash,
    // The timeout budget ran out (after a close request: the close failed).
    Timeout,
    // A window asked to close, and its tree, did not end within the grace.
    GraceExpired,
    // Every process of the tree has ended.
    TreeEnded,
    // A title matched; decides only once the tree has ended (searchall wait).
    TitleMatch,
    // Cancel in the defer dialog.
    DeferCancel,
    // More processes of the tree alive at once than the registry holds.
    TooManyProcesses,
    // Ctrl+C, Ctrl+Break or the console's close: the caller cancelled the run.
    Interrupted,
};

// Starts a run's outcome: undecided, nothing matched, nothing requested.
// Called once by the supervisor before any other thread of the run starts.
void BeginRunOutcome(const ProgramOptions& settings);

// Reports an ending. True when this report decided the run; the reporter has
// then already taken the ending's snapshot, if the ending has one. False when
// another ending had won, or when the ending decides nothing (yet).
bool ReportRunEnding(RunEnding ending);

bool RunOutcomeDecided();
// The decided code; meaningful only once decided.
int DecidedRunOutcome();
// Set once the decision and its snapshot are done; null before BeginRunOutcome.
HANDLE RunOutcomeDecidedEvent();

// A title matched during the run. The match is reported as an ending
// (TitleMatch) once its actions are done.
void RecordTitleMatch();
bool TitleMatched();

// A close request was posted to a matched window: from now on the tree has a
// grace period to end by itself.
void RecordCloseRequest();
bool CloseRequested();
// Set when a close request is posted; null before BeginRunOutcome.
HANDLE CloseRequestedEvent();
