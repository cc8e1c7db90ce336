#pragma once
// Move-only owners for the system's handles. Each closes its handle once and
// keeps the thread's last-error code intact while it does, so a failure
// reported after a cleanup still shows the right code.

#include <windows.h>

// `Traits` names what is owned: `Handle`, the handle's type; `None()`, the
// value that holds nothing; `Close(handle)`, which gives a handle back. A
// traits type rather than the close function itself as the parameter: the
// address of a function that a DLL exports is no constant for every
// compiler.
template <typename Traits>
class UniqueOwner {
public:
    using Handle = typename Traits::Handle;

    UniqueOwner() = default;
    explicit UniqueOwner(Handle handle) : handle_(handle) {}
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    UniqueOwner(UniqueOwner&& other) noexcept : handle_(other.release()) {}
    UniqueOwner& operator=(UniqueOwner&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueOwner() { reset(); }

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != Traits::None(); }
    explicit operator bool() const { return valid(); }

    Handle release()
    {
        Handle handle = handle_;
        handle_ = Traits::None();
        return handle;
    }

    void reset(Handle handle = Traits::None())
    {
        if (handle_ != Traits::None()) {
            DWORD lastError = GetLastError();
            Traits::Close(handle_);
            SetLastError(lastError);
        }
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::None();
};

// Most kernel objects: null means none.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle None() { return nullptr; }
    static void Close(Handle handle) { CloseHandle(handle); }
};

// Files: INVALID_HANDLE_VALUE means none.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { CloseHandle(handle); }
};

using UniqueHandle = UniqueOwner<KernelHandleTraits>;
using UniqueFileHandle = UniqueOwner<FileHandleTraits>;
