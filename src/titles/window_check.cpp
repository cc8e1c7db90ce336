#include "titles/window_check.h"

#include "capture/desktop_snapshot.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "titles/title_read.h"
#include "outcome/run_outcome.h"
#include "record/run_record.h"

#include <algorithm>
#include <functional>
#include <string>

bool WindowPlaced = false;

namespace {

// Titles up to this many units keep their buffer from one window to the next.
constexpr std::size_t kKeptTitleUnits = 4096;
// Given-up titles kept, and the longest kept: a longer one is searched again.
constexpr std::size_t kGivenUpTitlesKept = 8;
constexpr std::size_t kGivenUpTitleUnits = 65536;

bool WasGivenUp(const WindowScan& scan, HWND window, const std::wstring& title)
{
    return std::any_of(scan.givenUpTitles.begin(), scan.givenUpTitles.end(),
                       [&](const GivenUpTitle& given) { return given.window == window && given.title == title; });
}

void KeepGivenUp(WindowScan& scan, HWND window, const std::wstring& title)
{
    if (title.size() > kGivenUpTitleUnits) return;
    if (scan.givenUpTitles.size() == kGivenUpTitlesKept) scan.givenUpTitles.erase(scan.givenUpTitles.begin());
    scan.givenUpTitles.push_back(GivenUpTitle{window, title});
}

// A call on a window failed: fatal, unless the window has gone meanwhile,
// which is the target's own business and not a failure of the run.
bool WindowGoneOrFatal(const wchar_t* apiName, BOOL succeeded, HWND window, SourceLine line = {})
{
    if (succeeded) return false;
    DWORD error = GetLastError();
    if (!IsWindow(window)) return true;
    SetLastError(error);
    CheckWin32(apiName, FALSE, line);
    return true;
}

bool ByHandle(const KnownWindow& known, HWND window)
{
    return std::less<HWND>()(known.window, window);
}

enum class OwnerRead { Read, Unreadable, Gone };

// A zero thread or process id tells of a window gone meanwhile, or of a live
// one whose owner cannot be read.
OwnerRead ReadOwner(HWND window, WindowOwner& owner)
{
    owner.threadId = GetWindowThreadProcessId(window, &owner.processId);
    if (owner.threadId != 0 && owner.processId != 0) return OwnerRead::Read;
    return IsWindow(window) ? OwnerRead::Unreadable : OwnerRead::Gone;
}

// The owner of a window, kept from the last scan when that scan listed the
// window: on Wine each read of another process's window is a server call,
// and most windows of a desktop stay from one scan to the next.
OwnerRead OwnerOf(WindowScan& scan, HWND window, WindowOwner& owner)
{
    const auto known = std::lower_bound(scan.knownOwners.begin(), scan.knownOwners.end(), window, ByHandle);
    if (known != scan.knownOwners.end() && known->window == window) {
        owner = known->owner;
    } else {
        const OwnerRead read = ReadOwner(window, owner);
        if (read != OwnerRead::Read) return read;
    }
    scan.listedOwners.push_back({window, owner});
    return OwnerRead::Read;
}

bool Contains(const std::vector<DWORD>& ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// How long this window may take to answer: nothing for a thread that did not
// answer earlier in the scan, and never more than the scan has left to wait.
UINT AnswerTimeout(const WindowScan& scan, DWORD threadId)
{
    if (threadId != 0 && Contains(scan.unansweringThreads, threadId)) return 0;
    if (scan.waitedMs >= kScanAnswerBudgetMs) return 0;
    return static_cast<UINT>(std::min<DWORD>(kTitleReadTimeoutMs, kScanAnswerBudgetMs - scan.waitedMs));
}

void NoteUnanswered(WindowScan& scan, DWORD threadId, DWORD waitedMs)
{
    scan.waitedMs += waitedMs;
    if (threadId != 0 && !Contains(scan.unansweringThreads, threadId)) scan.unansweringThreads.push_back(threadId);
}

// Whether the window's thread answers a message in time; for the one
// placement that has to be sent synchronously.
bool Answers(HWND window, WindowScan& scan, DWORD threadId)
{
    const UINT timeoutMs = AnswerTimeout(scan, threadId);
    if (timeoutMs == 0) return false;
    const DWORD start = GetTickCount();
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &ignored)) return true;
    NoteUnanswered(scan, threadId, GetTickCount() - start);
    return false;
}

// Placement coordinates are workspace coordinates (those of the work area)
// for every window but a tool window; moving takes screen coordinates.
POINT WorkspaceOrigin(HWND window)
{
    POINT origin = {0, 0};
    if ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return origin;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        origin.x = monitor.rcWork.left - monitor.rcMonitor.left;
        origin.y = monitor.rcWork.top - monitor.rcMonitor.top;
    }
    return origin;
}

// False when the window was passed over (a minimised or maximised window
// that does not answer), so that a later scan may place it.
bool PlaceWindow(HWND window, const ProgramOptions& options, WindowScan& scan, DWORD threadId)
{
    if (options.verbose) {
        wchar_t className[260] = {};
        GetClassNameW(window, className, 260);
        VerboseLog(L"SetWindowPlacement => handle 0x%x with class %ls",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), className);
    }
    // Reading the placement sends no message.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (WindowGoneOrFatal(L"GetWindowPlacement", GetWindowPlacement(window, &placement), window)) {
        return true;
    }
    RECT& rect = placement.rcNormalPosition;
    // The settings' bits are signed coordinates and lengths.
    if (options.x != kPlacementNotGiven) rect.left = static_cast<LONG>(options.x);
    if (options.y != kPlacementNotGiven) rect.top = static_cast<LONG>(options.y);
    if (options.width != kPlacementNotGiven) rect.right = rect.left + static_cast<LONG>(options.width);
    if (options.height != kPlacementNotGiven) rect.bottom = rect.top + static_cast<LONG>(options.height);

    if (!IsIconic(window) && !IsZoomed(window)) {
        // A window in its normal state is where its normal position says:
        // moving it is the same placement. The move is posted to the window's
        // thread, so a window that does not answer cannot hold the scan; it
        // moves once its thread runs again.
        const POINT origin = WorkspaceOrigin(window);
        const BOOL moved = SetWindowPos(window, nullptr, rect.left + origin.x, rect.top + origin.y,
                                        rect.right - rect.left, rect.bottom - rect.top,
                                        SWP_NOACTIVATE | SWP_NOZORDER | SWP_ASYNCWINDOWPOS);
        if (WindowGoneOrFatal(L"SetWindowPos", moved, window)) return true;
        WindowPlaced = true;
        return true;
    }
    // Only SetWindowPlacement sets the normal position of a minimised or
    // maximised window, and it waits for the window's thread.
    if (!Answers(window, scan, threadId)) return false;
    placement.flags = 0;
    placement.showCmd = SW_SHOWNA;
    if (!SetWindowPlacement(window, &placement)) {
        const DWORD error = GetLastError();
        // Wine refuses SetWindowPlacement on another process's window
        // (Windows accepts it): there the window itself is moved instead.
        const BOOL moved = IsWindow(window) &&
                           SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left,
                                        rect.bottom - rect.top, SWP_NOACTIVATE | SWP_NOZORDER | SWP_ASYNCWINDOWPOS);
        if (!moved) {
            SetLastError(error);
            if (WindowGoneOrFatal(L"SetWindowPlacement", FALSE, window)) return true;
        }
    }
    WindowPlaced = true;
    return true;
}

// False when the window went away before it could be asked to close: the
// scan then passes it by and goes on.
bool TakeMatchActions(HWND window, const std::wstring& title, const ProgramOptions& options)
{
    RecordTitleMatch();
    if (RunRecordOn()) {
        wchar_t className[256] = {};
        GetClassNameW(window, className, 256);
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        RecordMatchedWindow(title, className, processId);
    }
    if (!options.regexsnapshot.empty()) {
        RecordFileBegun(L"regexsnapshot", options.regexsnapshot);
        WriteDesktopSnapshot(options.regexsnapshot);
        RecordFileWritten(options.regexsnapshot);
    }
    // Reported once its snapshot is written: during the searchall wait the
    // match decides the run, which then ends at once.
    ReportRunEnding(RunEnding::TitleMatch);
    if (options.closeonmatch) {
        VerboseLog(L"WM_SYSCOMMAND/SC_CLOSE => 0x%x with title: %ls",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), title.c_str());
        if (WindowGoneOrFatal(L"PostMessage", PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0), window)) {
            return false;
        }
        RecordCloseRequest();
    }
    return true;
}

// Whether the pattern is found in the window's title. A search that cannot
// finish passes the window over for this scan, as a window that does not
// answer: the next scan tries it again, unless its search was given up and
// the title is the same.
bool TitleMatches(WindowScan& scan, HWND window, const std::wstring& title)
{
    const bool givenUpBefore = WasGivenUp(scan, window, title);
    const TitleSearch search = givenUpBefore ? TitleSearch::GaveUp : SearchTitle(title, scan.watch->pattern);
    if (search == TitleSearch::GaveUp && !givenUpBefore) KeepGivenUp(scan, window, title);
    if (search == TitleSearch::OutOfStack || search == TitleSearch::GaveUp) {
        VerboseLog(L"Passed over window 0x%x in this scan: searching its title of %u characters %ls",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), static_cast<unsigned>(title.size()),
                   search == TitleSearch::OutOfStack ? L"needs more stack than the title monitor has"
                                                     : L"took more steps than one search is given");
    }
    return search == TitleSearch::Match;
}

BOOL CheckWindow(HWND window, WindowScan& scan)
{
    // The run is ending: the windows left wait for no scan.
    if (scan.watch->gate != nullptr && WorkGateClosed(*scan.watch->gate)) {
        scan.cutShort = true;
        return FALSE;
    }
    const ProgramOptions& options = *scan.watch->settings;
    WindowOwner owner;
    LONG style = 0;
    if (options.searchall) {
        style = GetWindowLongW(window, GWL_STYLE);
        if ((style & WS_VISIBLE) == 0) return TRUE;
        // Here the owner's thread only bounds the title's wait.
        if (OwnerOf(scan, window, owner) == OwnerRead::Gone) return TRUE;
    } else {
        // The owner first: for a window that the last scan listed it is
        // known, and a window of another program then needs no call at all.
        const OwnerRead read = OwnerOf(scan, window, owner);
        if (read == OwnerRead::Gone) return TRUE;
        if (read == OwnerRead::Read && !Contains(*scan.registeredIds, owner.processId)) return TRUE;
        style = GetWindowLongW(window, GWL_STYLE);
        if ((style & WS_VISIBLE) == 0) return TRUE;
        if (read == OwnerRead::Unreadable) {
            // A visible window whose owner cannot be read is fatal, unless
            // it has gone since.
            const OwnerRead again = ReadOwner(window, owner);
            if (again == OwnerRead::Gone) return TRUE;
            if (again == OwnerRead::Unreadable) CheckWin32(L"GetWindowThreadProcessId", FALSE);
            if (!Contains(*scan.registeredIds, owner.processId)) return TRUE;
        }
        const bool popupOrChild = (style & (WS_POPUP | WS_CHILD)) != 0;
        if (HasWindowPlacement(options) && !WindowPlaced && !popupOrChild) {
            PlaceWindow(window, options, scan, owner.threadId);
        }
    }
    // Without a pattern a title is of no use.
    if (scan.watch->pattern.empty) return TRUE;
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
    const UINT timeoutMs = AnswerTimeout(scan, owner.threadId);
    const DWORD start = timeoutMs != 0 ? GetTickCount() : 0;
    if (ReadWindowTitle(window, title, timeoutMs) == TitleSource::Caption && timeoutMs != 0) {
        NoteUnanswered(scan, owner.threadId, GetTickCount() - start);
    }
    if (title.empty() || scan.watch->pattern.empty) return TRUE;
    if (!TitleMatches(scan, window, title)) return TRUE;
    if (!TakeMatchActions(window, title, options)) return TRUE;
    scan.matched = true;
    return FALSE;
}

void StartScan(WindowScan& scan, const TitleWatch& watch, std::vector<DWORD>& registeredIds)
{
    scan.watch = &watch;
    scan.registeredIds = &registeredIds;
    scan.unansweringThreads.clear();
    scan.waitedMs = 0;
    scan.matched = false;
    scan.cutShort = false;
    scan.listedOwners.clear();
    if (scan.givenUpFor != &watch) {
        scan.givenUpTitles.clear();
        scan.givenUpFor = &watch;
    }
    if (watch.settings->searchall) {
        registeredIds.clear();
    } else {
        CopyTreeIds(watch, registeredIds);
    }
}

}  // namespace

void CopyTreeIds(const TitleWatch& watch, std::vector<DWORD>& ids)
{
    if (watch.copyTreeIds != nullptr) {
        watch.copyTreeIds(ids);
    } else {
        ids.clear();
    }
}

bool ScanHasWork(const TitleWatch& watch)
{
    if (!watch.pattern.empty) return true;
    // With searchall no window is placed.
    return !watch.settings->searchall && HasWindowPlacement(*watch.settings) && !WindowPlaced;
}

BOOL ScanWindows(const TitleWatch& watch, std::vector<DWORD>& registeredIds)
{
    // Title monitor thread only; kept, so that a scan allocates nothing once
    // the run has settled.
    static WindowScan& scan = *new WindowScan;
    StartScan(scan, watch, registeredIds);
    // The top-level windows of this thread's desktop, in z-order: the ones
    // EnumWindows lists. On Wine EnumWindows also asks the server, one window
    // at a time, whether each still exists, which costs a small tree's scan a
    // fifth of its title messages; a window gone meanwhile reads as invisible
    // here. (With no desktop named, Wine lists the message-only windows too.)
    // The enumeration's result does not tell that the callback stopped it.
    if (scan.desktop == nullptr) scan.desktop = GetThreadDesktop(GetCurrentThreadId());
    EnumDesktopWindows(scan.desktop, MatchWindowProc, reinterpret_cast<LPARAM>(&scan));
    // A scan cut short listed only some of the windows; no other scan follows.
    if (scan.cutShort) return TRUE;
    // What this scan met is what the next one may take as known.
    std::sort(scan.listedOwners.begin(), scan.listedOwners.end(),
              [](const KnownWindow& a, const KnownWindow& b) { return ByHandle(a, b.window); });
    scan.knownOwners.swap(scan.listedOwners);
    // Room for as many in the next scan's list: a settled desktop costs the
    // scans no allocation from their second on.
    scan.listedOwners.reserve(scan.knownOwners.size());
    return scan.matched ? FALSE : TRUE;
}

BOOL CALLBACK MatchWindowProc(HWND window, LPARAM scanParameter)
{
    return WithinCallbackBoundary(L"MatchWindowProc", [&] {
        return CheckWindow(window, *reinterpret_cast<WindowScan*>(scanParameter));
    });
}
