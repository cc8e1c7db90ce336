#pragma once
// Top-level windows by title or by process, and titles no other test uses.

#include <windows.h>

#include <functional>
#include <string>

// A visible or hidden top-level window with exactly this title, or null.
HWND FindTopLevelWindow(const std::wstring& title);
// The first top-level window of that process, in the platform's order, for
// which `wanted` holds; null when none does.
HWND FindTopLevelWindowOf(DWORD processId, const std::function<bool(HWND)>& wanted);

// A title unique to this test run, so tests never see each other's windows.
std::wstring UniqueTitle(const std::wstring& stem);
