/*
 * Checks the owning handle wrapper twice: with a counting fake, whose closes are logged in Closed,
 * and with real files, events and event hooks. The fake shows the order and number of closes as
 * ownership moves between owners; the real handles show what counts as empty and that a reset
 * truly closes. Both set the last error just before a close and read it right after, since any
 * call between them could change it.
 */
#include <doctest.h>
#include "test_support.h"
#include "platform/unique_handle.h"
#include "platform/win_event_hook.h"

#include <utility>
#include <vector>

namespace {

// Handles are small numbers, 0 is none; closing one records it and spoils
// the last error, as a real close may.
std::vector<int> Closed;

struct CountingTraits {
    using Handle = int;
    static Handle None() { return 0; }
    static void Close(Handle handle)
    {
        Closed.push_back(handle);
        SetLastError(ERROR_INVALID_HANDLE);
    }
};

using CountedOwner = UniqueOwner<CountingTraits>;

VOID CALLBACK IgnoreEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

}  // namespace

TEST_CASE("handle owner: each handle is closed once, by its last owner, and the last error survives the close")
{
    // The log is shared by the whole program, so it starts empty here.
    Closed.clear();
    {
        CountedOwner first(7);
        CountedOwner second(std::move(first));
        CHECK_FALSE(first.valid());
        CHECK(second.get() == 7);
        CountedOwner third(9);
        // Move assignment closes the 9 that third held before taking over 7; the move construction
        // above closed nothing.
        third = std::move(second);
        CHECK(Closed == std::vector<int>{9});
        SetLastError(ERROR_ACCESS_DENIED);
        third.reset(11);
        CHECK(GetLastError() == ERROR_ACCESS_DENIED);
        CHECK(Closed == std::vector<int>{9, 7});
        // Release hands 11 back unclosed, so it is missing from the final log.
        CHECK(third.release() == 11);
        CHECK_FALSE(third);
        CountedOwner fourth(13);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // The destructor closed 13 only, and kept the error set before it.
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    CHECK(Closed == std::vector<int>{9, 7, 13});
}

TEST_CASE("handle owner: a file's none is INVALID_HANDLE_VALUE, a hook's and a kernel object's null")
{
    CHECK_FALSE(UniqueFileHandle().valid());
    CHECK_FALSE(UniqueFileHandle(INVALID_HANDLE_VALUE).valid());
    CHECK_FALSE(UniqueHandle().valid());
    CHECK_FALSE(UniqueWinEventHook().valid());

    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    REQUIRE(event.valid());
    HANDLE duplicate = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), event.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                            DUPLICATE_SAME_ACCESS));
    UniqueHandle kept(duplicate);
    SetLastError(ERROR_ACCESS_DENIED);
    // Closes one of two handles to the same event; the event lives on while kept holds the other.
    event.reset();
    CHECK(GetLastError() == ERROR_ACCESS_DENIED);
    // The duplicate still names the event.
    CHECK(SetEvent(kept.get()));

    UniqueWinEventHook hook(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, IgnoreEvent, 0,
                                            0, WINEVENT_OUTOFCONTEXT));
    REQUIRE(hook.valid());
    // The raw value is copied first, because reset leaves the owner empty.
    const HWINEVENTHOOK unhooked = hook.get();
    SetLastError(ERROR_ACCESS_DENIED);
    hook.reset();
    CHECK(GetLastError() == ERROR_ACCESS_DENIED);
    // Unhooked once already: a second unhook is refused.
    CHECK_FALSE(UnhookWinEvent(unhooked));
}
