#pragma once
// A move-only owner for a WinEvent hook: unhooks it once, keeping the
// thread's last-error code intact, as the handle owners do.

#include <windows.h>

class UniqueWinEventHook {
public:
    UniqueWinEventHook() = default;
    explicit UniqueWinEventHook(HWINEVENTHOOK hook) : hook_(hook) {}
    UniqueWinEventHook(const UniqueWinEventHook&) = delete;
    UniqueWinEventHook& operator=(const UniqueWinEventHook&) = delete;
    UniqueWinEventHook(UniqueWinEventHook&& other) noexcept : hook_(other.release()) {}
    UniqueWinEventHook& operator=(UniqueWinEventHook&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueWinEventHook() { reset(); }

    HWINEVENTHOOK get() const { return hook_; }
    bool valid() const { return hook_ != nullptr; }
    explicit operator bool() const { return valid(); }

    HWINEVENTHOOK release()
    {
        HWINEVENTHOOK hook = hook_;
        hook_ = nullptr;
        return hook;
    }

    void reset(HWINEVENTHOOK hook = nullptr)
    {
        if (hook_ != nullptr) {
            DWORD lastError = GetLastError();
            UnhookWinEvent(hook_);
            SetLastError(lastError);
        }
        hook_ = hook;
    }

private:
    HWINEVENTHOOK hook_ = nullptr;
};
