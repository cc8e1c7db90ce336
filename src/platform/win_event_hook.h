#pragma once
// The owner of a WinEvent hook: unhooks it once, keeping the thread's
// last-error code intact, as the handle owners do.

#include "platform/unique_handle.h"

#include <windows.h>

struct WinEventHookTraits {
    using Handle = HWINEVENTHOOK;
    static Handle None() { return nullptr; }
    static void Close(Handle hook) { UnhookWinEvent(hook); }
};

using UniqueWinEventHook = UniqueOwner<WinEventHookTraits>;
