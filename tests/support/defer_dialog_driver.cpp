/*
 * Finds a supervisor's defer dialog by its owner process, visibility and caption, reads its text
 * and presses its buttons through window messages. WaitForDeferDialog polls FindDeferDialog, whose
 * window the other functions then take.
 */
#include "defer_dialog_driver.h"

#include "test_support.h"

namespace {

const wchar_t kDialogCaption[] = L"Quorvane - Defer Handling";

BOOL CALLBACK CollectStaticText(HWND child, LPARAM parameter)
{
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") != 0) return TRUE;
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    // An empty static control, such as one that shows an icon, is passed over; of several with
    // text, the last one enumerated wins.
    if (text[0] != L'\0') *reinterpret_cast<std::wstring*>(parameter) = text;
    return TRUE;
}

}  // namespace

bool IsDeferDialog(HWND window)
{
    if (!IsWindowVisible(window)) return false;
    // The caption of another process's top-level window is read without a
    // message, so a hung window cannot hold this search.
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    return lstrcmpW(caption, kDialogCaption) == 0;
}

HWND FindDeferDialog(DWORD supervisorId, HWND notThisOne)
{
    // Excluding a dialog already seen lets a test wait for the next one; null excludes nothing.
    return FindTopLevelWindowOf(supervisorId, [notThisOne](HWND window) {
        return window != notThisOne && IsDeferDialog(window);
    });
}

HWND WaitForDeferDialog(DWORD supervisorId, HWND notThisOne, DWORD timeoutMs)
{
    HWND dialog = nullptr;
    // The condition stores each search's outcome, so after a timeout `dialog` is null from the
    // last try.
    WaitUntil([&] { return (dialog = FindDeferDialog(supervisorId, notThisOne)) != nullptr; }, timeoutMs, 50);
    return dialog;
}

std::wstring DeferDialogText(HWND dialog)
{
    std::wstring text;
    EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

std::wstring ExpectedDeferDialogText(const std::wstring& imagePath)
{
    return L"Spawning process " + imagePath +
           L" with at least one running instance already. Since you are using --defer, this message will "
           L"stay the other instance closes.  Press Retry when the other processes are closed or cancel to quit.";
}

void AnswerDeferDialog(HWND dialog, int button)
{
    // Posted rather than sent, so the call returns without waiting for the dialog to handle the
    // click.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}
