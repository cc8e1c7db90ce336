#pragma once
// Owners for the GDI pairs: each releases what it holds exactly once, so the
// snapshot code has no cleanup at its exits.

#include <windows.h>

class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc()
    {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

class MemoryDc {
public:
    explicit MemoryDc(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    ~MemoryDc()
    {
        if (dc_ != nullptr) DeleteDC(dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class UniqueBitmap {
public:
    UniqueBitmap() = default;
    explicit UniqueBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
    UniqueBitmap(const UniqueBitmap&) = delete;
    UniqueBitmap& operator=(const UniqueBitmap&) = delete;
    UniqueBitmap(UniqueBitmap&& other) noexcept : bitmap_(other.release()) {}
    UniqueBitmap& operator=(UniqueBitmap&& other) noexcept
    {
        if (this != &other) {
            reset();
            bitmap_ = other.release();
        }
        return *this;
    }
    ~UniqueBitmap() { reset(); }
    HBITMAP get() const { return bitmap_; }
    HBITMAP release()
    {
        HBITMAP bitmap = bitmap_;
        bitmap_ = nullptr;
        return bitmap;
    }
    void reset()
    {
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
        bitmap_ = nullptr;
    }

private:
    HBITMAP bitmap_ = nullptr;
};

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
template <HLOCAL(WINAPI* Free)(HLOCAL)>
class BasicUniqueLocal {
public:
    explicit BasicUniqueLocal(void* memory) : memory_(memory) {}
    BasicUniqueLocal(const BasicUniqueLocal&) = delete;
    BasicUniqueLocal& operator=(const BasicUniqueLocal&) = delete;
    BasicUniqueLocal(BasicUniqueLocal&& other) noexcept : memory_(other.memory_) { other.memory_ = nullptr; }
    BasicUniqueLocal& operator=(BasicUniqueLocal&&) = delete;
    ~BasicUniqueLocal()
    {
        if (memory_ != nullptr) Free(memory_);
    }
    void* get() const { return memory_; }

private:
    void* memory_;
};

using UniqueLocalMemory = BasicUniqueLocal<LocalFree>;
using UniqueGlobalMemory = BasicUniqueLocal<GlobalFree>;
