/*
 * Expands printf-style wide text into a string and hands it to a standard stream in one write. The
 * handle is looked up afresh each time, and whether GetConsoleMode accepts it decides between wide
 * console output and converted bytes. The functions share no state, so no set-up call is needed.
 */
#include "diagnostics/standard_streams.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace {

std::string ToRedirectedBytes(const std::wstring& text)
{
    std::wstring withCrLf;
    withCrLf.reserve(text.size() + 16);
    for (wchar_t c : text) {
        if (c == L'\n') withCrLf += L'\r';
        withCrLf += c;
    }
    // WideCharToMultiByte fails on a length of 0, so empty text must not reach it.
    if (withCrLf.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, withCrLf.data(), static_cast<int>(withCrLf.size()), nullptr, 0,
                                    nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, withCrLf.data(), static_cast<int>(withCrLf.size()), &out[0], bytes, nullptr,
                        nullptr);
    return out;
}

}  // namespace

void WriteText(StandardStream stream, const std::wstring& text)
{
    HANDLE handle = GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    DWORD written = 0;
    // A failed write is ignored: there is nowhere left to report it.
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToRedirectedBytes(text);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring FormatText(const wchar_t* format, va_list arguments)
{
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // vswprintf uses up the list it is given, so each round reads a fresh copy.
        va_list copy;
        va_copy(copy, arguments);
        int length = vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (length >= 0 && static_cast<std::size_t>(length) < buffer.size()) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(length));
        }
        // Too small (or a conversion the runtime refused): grow, within reason.
        if (buffer.size() >= (1u << 24)) return std::wstring(format);
        // A negative result does not tell the size needed, so the buffer grows by steps: 256,
        // 1024, 4096 and so on up to 16777216. A failure at that size returns the format itself,
        // unexpanded.
        buffer.resize(buffer.size() * 4);
    }
}

std::wstring FormatText(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The va_list overload is a better match than the ellipsis, so this does not call itself.
    std::wstring text = FormatText(format, arguments);
    va_end(arguments);
    return text;
}

void PrintText(StandardStream stream, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::wstring text = FormatText(format, arguments);
    va_end(arguments);
    WriteText(stream, text);
}
