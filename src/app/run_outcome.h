#pragma once
// The one place that decides how a run ends. Every ending (timeout, crash, the
// tree's end, a forced close) reports here; the first report wins and nothing
// later changes it. Every thread asks before doing anything final.

#include <windows.h>

// Creates the event that a close request sets; called once at the run's start.
void BeginRunOutcome();

// True when this call decided the outcome; false when another ending had won.
bool DecideRunOutcome(int returnCode);
bool RunOutcomeDecided();
// The decided code; meaningful only once decided.
int DecidedRunOutcome();

// A title matched during the run.
void RecordTitleMatch();
bool TitleMatched();

// A close request was posted to a matched window: from now on the tree has a
// grace period to end by itself.
void RecordCloseRequest();
bool CloseRequested();
// Set when a close request is posted; null before BeginRunOutcome.
HANDLE CloseRequestedEvent();
