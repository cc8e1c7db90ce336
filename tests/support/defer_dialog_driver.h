#pragma once
// Finds and answers the defer dialog of a supervisor process, as a user would.

#include <windows.h>

#include <string>

// A visible top-level window with the defer dialog's caption, of any process.
bool IsDeferDialog(HWND window);
// The visible defer dialog of that process now, other than `notThisOne`; or null.
HWND FindDeferDialog(DWORD supervisorId, HWND notThisOne = nullptr);
// The visible defer dialog of that process other than `notThisOne`, waited
// for up to the bound; null when none appeared.
HWND WaitForDeferDialog(DWORD supervisorId, HWND notThisOne, DWORD timeoutMs);
std::wstring DeferDialogText(HWND dialog);
std::wstring ExpectedDeferDialogText(const std::wstring& imagePath);
// Clicks a button (IDRETRY, IDCANCEL).
void AnswerDeferDialog(HWND dialog, int button);
