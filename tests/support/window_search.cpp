/*
 * Finds top-level windows by passing a search record through EnumWindows to a callback, which
 * stores the match and returns FALSE to stop. The title search asks each window for its text; the
 * process search checks the owner first and then the caller's test. A search that ends without a
 * match gives null.
 */
#include "window_search.h"

#include <exception>

namespace {

struct WindowSearch {
    const std::wstring* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter)
{
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(parameter);
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    // The 500 ms limit and the hung-window flag keep one unresponsive window from blocking the
    // search; it is passed over.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 500,
                             &ignored)) {
        return TRUE;
    }
    if (*search.title == text) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

struct ProcessWindowSearch {
    DWORD processId;
    const std::function<bool(HWND)>* wanted;
    HWND found;
    std::exception_ptr failure;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter)
{
    ProcessWindowSearch& search = *reinterpret_cast<ProcessWindowSearch*>(parameter);
    // Nothing may unwind through the platform's enumeration: what `wanted`
    // throws (a failed check, say) is carried out and thrown again after it.
    try {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search.processId || !(*search.wanted)(window)) return TRUE;
        search.found = window;
    } catch (...) {
        search.failure = std::current_exception();
    }
    // Reached after a match or an exception; both end the enumeration.
    return FALSE;
}

}  // namespace

HWND FindTopLevelWindow(const std::wstring& title)
{
    WindowSearch search{&title, nullptr};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindTopLevelWindowOf(DWORD processId, const std::function<bool(HWND)>& wanted)
{
    ProcessWindowSearch search{processId, &wanted, nullptr, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (search.failure) std::rethrow_exception(search.failure);
    return search.found;
}

std::wstring UniqueTitle(const std::wstring& stem)
{
    static unsigned counter = 0;
    // Process id and counter give, say, "stem 1234.1" and then "stem 1234.2".
    return stem + L" " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}
