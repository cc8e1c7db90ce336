#pragma once
// The snapshot's owners, each the one owner template with what it holds:
// each releases it exactly once, so the snapshot code has no cleanup at its
// exits.

#include "platform/unique_handle.h"

#include <windows.h>

// A window's device context goes back to the window it came from.
struct WindowDcHandle {
    HWND window = nullptr;
    HDC dc = nullptr;
    bool operator==(const WindowDcHandle&) const = default;
};

struct WindowDcTraits {
    using Handle = WindowDcHandle;
    static Handle None() { return {}; }
    static void Close(Handle handle)
    {
        if (handle.dc != nullptr) ReleaseDC(handle.window, handle.dc);
    }
};

struct MemoryDcTraits {
    using Handle = HDC;
    static Handle None() { return nullptr; }
    static void Close(Handle dc) { DeleteDC(dc); }
};

struct BitmapTraits {
    using Handle = HBITMAP;
    static Handle None() { return nullptr; }
    static void Close(Handle bitmap) { DeleteObject(bitmap); }
};

using UniqueWindowDc = UniqueOwner<WindowDcTraits>;
using UniqueMemoryDc = UniqueOwner<MemoryDcTraits>;
using UniqueBitmap = UniqueOwner<BitmapTraits>;

inline UniqueWindowDc WindowDcOf(HWND window)
{
    return UniqueWindowDc(WindowDcHandle{window, GetDC(window)});
}

// Selects an object into a device context and puts the previous one back.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;
    ~ScopedSelectObject()
    {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Memory from LocalAlloc or GlobalAlloc, freed with the matching call.
struct LocalMemoryTraits {
    using Handle = HLOCAL;
    static Handle None() { return nullptr; }
    static void Close(Handle memory) { LocalFree(memory); }
};

struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle None() { return nullptr; }
    static void Close(Handle memory) { GlobalFree(memory); }
};

using UniqueLocalMemory = UniqueOwner<LocalMemoryTraits>;
using UniqueGlobalMemory = UniqueOwner<GlobalMemoryTraits>;
