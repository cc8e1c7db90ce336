#pragma once
// Move-only owners for kernel handles. Each closes its handle once and keeps
// the thread's last-error code intact while it does, so a failure reported
// after a cleanup still shows the right code.

#include <windows.h>

template <HANDLE (*NoHandle)()>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() = default;
    explicit BasicUniqueHandle(HANDLE handle) : handle_(handle) {}
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~BasicUniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != NoHandle(); }
    explicit operator bool() const { return valid(); }

    HANDLE release()
    {
        HANDLE handle = handle_;
        handle_ = NoHandle();
        return handle;
    }

    void reset(HANDLE handle = NoHandle())
    {
        if (handle_ != NoHandle()) {
            DWORD lastError = GetLastError();
            CloseHandle(handle_);
            SetLastError(lastError);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = NoHandle();
};

inline HANDLE NullHandleValue() { return nullptr; }
inline HANDLE InvalidHandleValue() { return INVALID_HANDLE_VALUE; }

// Most kernel objects: null means none.
using UniqueHandle = BasicUniqueHandle<NullHandleValue>;
// Files: INVALID_HANDLE_VALUE means none.
using UniqueFileHandle = BasicUniqueHandle<InvalidHandleValue>;
