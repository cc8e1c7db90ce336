/*
 * Shows a Retry/Cancel message box on its own thread and lets another thread close it.
 * StartDeferDialog allocates the shared state and starts the thread, which makes a hidden owner
 * window, signals `ready` and then blocks in the box. CloseDeferDialog sets a flag for a box not
 * yet shown and posts to the owner for one that is; the owner's procedure finds the box and ends
 * it. The state is freed in FinishDeferDialog, after the join.
 */
#include "app/defer_dialog.h"

#include "diagnostics/diagnostics.h"
#include "platform/sync_objects.h"
#include "outcome/run_outcome.h"

namespace {

const wchar_t kOwnerClass[] = L"QuorvaneDeferOwner";
// Posted to the dialog's owner window: the run has ended, close the box.
constexpr UINT kCloseDialogMessage = WM_APP + 1;
// What the box returns when the run closed it.
constexpr int kClosedByRun = IDABORT;

}  // namespace

struct DeferDialogState {
    std::wstring text;
    HANDLE retryEvent = nullptr;
    volatile LONG closeRequested = 0;
    // The hidden owner window, made on the dialog's thread; set before ready.
    HWND owner = nullptr;
    UniqueHandle ready;
};

namespace {

BOOL CALLBACK FindMessageBox(HWND window, LPARAM parameter)
{
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // #32770 is the system's window class for dialog boxes, message boxes included; the thread's
    // other windows, the owner among them, are passed over.
    if (lstrcmpW(className, L"#32770") != 0) return TRUE;
    *reinterpret_cast<HWND*>(parameter) = window;
    return FALSE;
}

// The message box's modal loop dispatches the close request here, on the
// box's own thread, where EndDialog belongs.
LRESULT CALLBACK OwnerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kCloseDialogMessage) return DefWindowProcW(window, message, wParam, lParam);
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
        EndDialog(box, kClosedByRun);
    } else {
        // Not up yet: the request waits in the queue for the box's loop.
        Sleep(10);
        // Posted again instead of looping here: this procedure runs on the thread that has to
        // create the box, so it must return for the box to appear.
        PostMessageW(window, kCloseDialogMessage, 0, 0);
    }
    return 0;
}

HWND CreateOwnerWindow()
{
    // A static local, so the class is registered once per process; a second registration under the
    // same name would fail, and later dialogs reuse this one.
    static const ATOM ownerClass = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = OwnerWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kOwnerClass;
        return RegisterClassW(&windowClass);
    }();
    CheckWin32(L"RegisterClass", ownerClass != 0);
    HWND owner = CreateWindowExW(0, kOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    CheckWin32(L"CreateWindowEx", owner != nullptr);
    return owner;
}

DWORD WINAPI DeferDialogThread(void* parameter)
{
    DeferDialogState& state = *static_cast<DeferDialogState*>(parameter);
    state.owner = CreateOwnerWindow();
    CheckWin32(L"SetEvent", SetEvent(state.ready.get()));
    // Comparing and exchanging 0 with 0 is an atomic read. A close requested before this point
    // ends the thread without a box ever showing.
    if (InterlockedCompareExchange(&state.closeRequested, 0, 0) != 0) {
        DestroyWindow(state.owner);
        return 0;
    }
    const int answer =
        MessageBoxW(state.owner, state.text.c_str(), L"Quorvane - Defer Handling", MB_RETRYCANCEL | MB_ICONWARNING);
    CheckWin32(L"MessageBox", answer != 0);
    DestroyWindow(state.owner);
    // A box closed by the run returns kClosedByRun, which matches neither branch: no ending is
    // reported and no retry is signalled.
    if (answer == IDCANCEL) {
        ReportRunEnding(RunEnding::DeferCancel);
    } else if (answer == IDRETRY) {
        CheckWin32(L"SetEvent", SetEvent(state.retryEvent));
    }
    return 0;
}

}  // namespace

void StartDeferDialog(DeferDialog& dialog, const std::wstring& otherImagePath, HANDLE retryEvent)
{
    DeferDialogState* state = new DeferDialogState;
    state->text = L"Spawning process ";
    state->text += otherImagePath;
    state->text += L" with at least one running instance already. ";
    state->text += L"Since you are using --defer, this message will ";
    state->text += L"stay the other instance closes.  Press Retry when ";
    state->text += L"the other processes are closed or cancel to quit.";
    state->retryEvent = retryEvent;
    // Manual reset keeps it signalled after a wait, so a second CloseDeferDialog, after one that
    // timed out, still finds the owner ready.
    state->ready = NewEvent(EventReset::Manual);
    dialog.state = state;
    dialog.thread.reset(CreateThread(nullptr, 0, DeferDialogThread, state, 0, nullptr));
    CheckWin32(L"CreateThread", dialog.thread.valid());
}

bool DeferDialogRunning(const DeferDialog& dialog)
{
    return dialog.thread.valid();
}

void FinishDeferDialog(DeferDialog& dialog)
{
    if (!dialog.thread) return;
    // Has no bound, so a box still open would block the caller; CloseDeferDialog comes here only
    // after it has seen the thread end.
    WaitSignalled(dialog.thread.get(), INFINITE);
    dialog.thread.reset();
    delete dialog.state;
    dialog.state = nullptr;
}

bool CloseDeferDialog(DeferDialog& dialog, DWORD waitMs)
{
    if (!dialog.thread) return true;
    DeferDialogState& state = *dialog.state;
    InterlockedExchange(&state.closeRequested, 1);
    HANDLE readyOrEnded[] = {state.ready.get(), dialog.thread.get()};
    // `ready` comes first because the lowest signalled index is returned: with both signalled the
    // result is still WAIT_OBJECT_0. The owner handle is read only in that case, as the thread
    // writes it before signalling.
    if (WaitForMultipleObjects(2, readyOrEnded, FALSE, waitMs) == WAIT_OBJECT_0) {
        // A box already answered has destroyed its owner; the post then fails.
        PostMessageW(state.owner, kCloseDialogMessage, 0, 0);
    }
    // The bound applies to each wait separately, so 500 ms can become about 1000 ms in all. On
    // false the thread and its state are left in place, and the call can be repeated.
    if (WaitForSingleObject(dialog.thread.get(), waitMs) != WAIT_OBJECT_0) return false;
    FinishDeferDialog(dialog);
    return true;
}
