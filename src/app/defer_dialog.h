#pragma once
// The defer dialog, on a thread of its own so that the run's end never waits
// for the user: Retry sets the run's retry event, Cancel reports the ending
// to the run's outcome, and a dialog still open when the run has ended is
// closed by the run.

#include "platform/unique_handle.h"

#include <windows.h>

#include <string>

struct DeferDialogState;

struct DeferDialog {
    UniqueHandle thread;
    // Shared with the dialog's thread; freed only after that thread is joined.
    DeferDialogState* state = nullptr;
};

// Shows the dialog for the run's own hold, naming the other instance's image.
void StartDeferDialog(DeferDialog& dialog, const std::wstring& otherImagePath, HANDLE retryEvent);
bool DeferDialogRunning(const DeferDialog& dialog);
// Joins a dialog that the user has answered (its thread has ended).
void FinishDeferDialog(DeferDialog& dialog);
// Closes a dialog that is still open and joins its thread, up to the bound;
// false when the thread did not end in time.
bool CloseDeferDialog(DeferDialog& dialog, DWORD waitMs);
