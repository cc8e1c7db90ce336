#pragma once
// The crash dump: a minidump of the faulting process, written while it is
// stopped at the fault, with the fault's exception record and context.

#include <windows.h>

#include <string>

// Writes the dump of the event's process to `path`: to a temporary file in
// the same folder, which then replaces `path` in one step. Empty on success,
// else the reason, with nothing left behind and `path` as it was; a failed
// dump does not end the run.
std::wstring WriteCrashDump(const std::wstring& path, const DEBUG_EVENT& event);
