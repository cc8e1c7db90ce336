/*
 * Keeps how a run ends in process-wide flags, read and changed only by interlocked calls, and in
 * one event that wakes waiters on a close request.
 */
#include "app/run_outcome.h"

namespace {

// Reserved to mean that no outcome exists yet, so it cannot serve as a return code.
constexpr LONG kUndecided = -1;

volatile LONG decidedOutcome = kUndecided;
volatile LONG titleMatched = 0;
volatile LONG closeRequested = 0;
HANDLE closeRequestedEvent = nullptr;

}  // namespace

void BeginRunOutcome()
{
    if (closeRequestedEvent == nullptr) closeRequestedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

bool DecideRunOutcome(int returnCode)
{
    return InterlockedCompareExchange(&decidedOutcome, returnCode, kUndecided) == kUndecided;
}

bool RunOutcomeDecided()
{
    // Exchanging a value for itself changes nothing, which makes this an atomic read.
    return InterlockedCompareExchange(&decidedOutcome, kUndecided, kUndecided) != kUndecided;
}

int DecidedRunOutcome()
{
    return static_cast<int>(InterlockedCompareExchange(&decidedOutcome, kUndecided, kUndecided));
}

void RecordTitleMatch()
{
    InterlockedExchange(&titleMatched, 1);
}

bool TitleMatched()
{
    return InterlockedCompareExchange(&titleMatched, 0, 0) != 0;
}

void RecordCloseRequest()
{
    // Flag before event: a thread woken by the event already finds CloseRequested() true.
    InterlockedExchange(&closeRequested, 1);
    if (closeRequestedEvent != nullptr) SetEvent(closeRequestedEvent);
}

bool CloseRequested()
{
    return InterlockedCompareExchange(&closeRequested, 0, 0) != 0;
}

HANDLE CloseRequestedEvent()
{
    return closeRequestedEvent;
}
