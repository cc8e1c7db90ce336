#include "titles/window_check.h"

#include "app/run_outcome.h"
#include "capture/desktop_snapshot.h"
#include "debugger/process_registry.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"

#include <new>
#include <regex>
#include <string>

bool WindowPlaced = false;

namespace {

// Titles up to this many units keep their buffer from one window to the next.
constexpr std::size_t kKeptTitleUnits = 4096;

// A call on a window failed: fatal, unless the window has gone meanwhile,
// which is the target's own business and not a failure of the run.
bool WindowGoneOrFatal(const wchar_t* apiName, BOOL succeeded, HWND window, int line)
{
    if (succeeded) return false;
    DWORD error = GetLastError();
    if (!IsWindow(window)) return true;
    SetLastError(error);
    CheckWin32(apiName, FALSE, line);
    return true;
}

bool IsCandidateProcess(HWND window)
{
    DWORD processId = 0;
    DWORD threadId = GetWindowThreadProcessId(window, &processId);
    if (threadId == 0 || processId == 0) {
        if (!IsWindow(window)) return false;
        CheckWin32(L"GetWindowThreadProcessId", FALSE, __LINE__);
    }
    return IsRegisteredProcess(processId);
}

void PlaceWindow(HWND window, const ProgramOptions& options)
{
    if (options.verbose) {
        wchar_t className[260] = {};
        GetClassNameW(window, className, 260);
        VerboseLog(L"SetWindowPlacement => handle 0x%x with class %ls",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), className);
    }
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (WindowGoneOrFatal(L"GetWindowPlacement", GetWindowPlacement(window, &placement), window, __LINE__)) {
        return;
    }
    RECT& rect = placement.rcNormalPosition;
    // The settings' bits are signed coordinates and lengths.
    if (options.x != kPlacementNotGiven) rect.left = static_cast<LONG>(options.x);
    if (options.y != kPlacementNotGiven) rect.top = static_cast<LONG>(options.y);
    if (options.width != kPlacementNotGiven) rect.right = rect.left + static_cast<LONG>(options.width);
    if (options.height != kPlacementNotGiven) rect.bottom = rect.top + static_cast<LONG>(options.height);
    placement.flags = 0;
    placement.showCmd = SW_SHOWNA;
    if (!SetWindowPlacement(window, &placement)) {
        DWORD error = GetLastError();
        // Wine refuses SetWindowPlacement on another process's window
        // (Windows accepts it); moving the window there has the same effect
        // for a window in its normal state.
        const bool moved = IsWindow(window) &&
                           SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left,
                                        rect.bottom - rect.top, SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
        if (!moved) {
            SetLastError(error);
            if (WindowGoneOrFatal(L"SetWindowPlacement", FALSE, window, __LINE__)) return;
        }
    }
    WindowPlaced = true;
}

// Reads the title without ever waiting long on a window that does not answer;
// false when the window did not answer in time.
bool ReadTitle(HWND window, std::wstring& title)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTitleReadTimeoutMs,
                             &length)) {
        return false;
    }
    title.assign(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                             reinterpret_cast<LPARAM>(&title[0]), SMTO_ABORTIFHUNG, kTitleReadTimeoutMs,
                             &copied)) {
        return false;
    }
    title.resize(wcsnlen(title.c_str(), static_cast<std::size_t>(length)));
    return true;
}

bool TitleMatches(const std::wstring& title, const std::wregex& pattern)
{
    // Reused by every search, so that its sub-match array is allocated once
    // per run instead of once per title. Title monitor thread only; never
    // destroyed, since a search that never finishes may still use it while
    // the process ends.
    static auto& match = *new std::match_results<std::wstring::const_iterator>;
    // The standard library reports a search it cannot finish by throwing; it
    // must not escape the enumeration callback.
    try {
        return std::regex_search(title, match, pattern);
    } catch (const std::regex_error&) {
    } catch (const std::bad_alloc&) {
    }
    VerifyOrDie(L"The regex could not be searched in a window title", 0, __LINE__);
    return false;
}

// False when the window went away before it could be asked to close: the
// scan then passes it by and goes on.
bool TakeMatchActions(HWND window, const std::wstring& title, const ProgramOptions& options)
{
    RecordTitleMatch();
    if (!options.regexsnapshot.empty()) {
        VerifyOrDie(L"Screen Capture Failed", CaptureDesktopToBmp(options.regexsnapshot), __LINE__);
    }
    if (options.closeonmatch) {
        VerboseLog(L"WM_SYSCOMMAND/SC_CLOSE => 0x%x with title: %ls",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), title.c_str());
        if (WindowGoneOrFatal(L"PostMessage", PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0), window,
                              __LINE__)) {
            return false;
        }
        RecordCloseRequest();
    }
    return true;
}

}  // namespace

BOOL CALLBACK MatchWindowProc(HWND window, LPARAM)
{
    const ProgramOptions& options = *Settings;
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    if ((style & WS_VISIBLE) == 0) return TRUE;
    if (!options.searchall) {
        if (!IsCandidateProcess(window)) return TRUE;
        const bool popupOrChild = (style & (WS_POPUP | WS_CHILD)) != 0;
        if (HasWindowPlacement(options) && !WindowPlaced && !popupOrChild) PlaceWindow(window, options);
    }
    // Reused for every window, so that reading an ordinary title allocates
    // nothing once the run has settled; a rare huge title is not kept. Title
    // monitor thread only; never destroyed, for the same reason as the match.
    static std::wstring& title = *new std::wstring;
    struct ReleaseHugeTitle {
        std::wstring& text;
        ~ReleaseHugeTitle()
        {
            if (text.capacity() > kKeptTitleUnits) std::wstring().swap(text);
        }
    } releaseHugeTitle{title};
    if (!ReadTitle(window, title)) return TRUE;
    if (title.empty() || options.regex.empty()) return TRUE;
    if (!TitleMatches(title, options.compiledRegex)) return TRUE;
    return TakeMatchActions(window, title, options) ? FALSE : TRUE;
}
