/*
 * Wraps event creation and waiting so that callers see only success or a time-out; every other
 * result goes to CheckWin32 with the caller's line.
 */
#include "platform/sync_objects.h"

UniqueHandle NewEvent(EventReset reset, bool inheritable, SourceLine line)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
    UniqueHandle event(CreateEventW(&attributes, reset == EventReset::Manual, FALSE, nullptr));
    CheckWin32(L"CreateEvent", event.valid(), line);
    return event;
}

bool WaitSignalled(HANDLE object, DWORD waitMs, SourceLine line)
{
    const DWORD waited = WaitForSingleObject(object, waitMs);
    if (waited == WAIT_TIMEOUT) return false;
    // WAIT_FAILED and WAIT_ABANDONED both arrive here.
    CheckWin32(L"WaitForSingleObject", waited == WAIT_OBJECT_0, line);
    return true;
}
