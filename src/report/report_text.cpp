/*
 * Turns wide text, file times and numbers into the byte strings that the reports are put together
 * from. JsonString and XmlText escape while the text is still wide and leave the encoding to Utf8,
 * which first replaces unpaired surrogates. The functions share no state and can be called in any
 * order.
 */
#include "report/report_text.h"

#include <cstdio>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Pairs kept, every unpaired half replaced.
std::wstring PairedSurrogates(const std::wstring& text)
{
    // One unit is replaced by one unit, so the length and the other positions stay as they are.
    std::wstring result = text;
    for (std::size_t index = 0; index < result.size(); ++index) {
        const wchar_t c = result[index];
        if (IsHighSurrogate(c) && index + 1 < result.size() && IsLowSurrogate(result[index + 1])) {
            // Steps over the low half, which the next turn would otherwise take for an unpaired
            // one. Of high, high, low only the first is replaced.
            ++index;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            result[index] = kReplacement;
        }
    }
    return result;
}

}  // namespace

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte fails for a length of zero, so empty text is answered here.
    if (text.empty()) return std::string();
    const std::wstring paired = PairedSurrogates(text);
    // This first call only measures. The length is passed explicitly, so no terminating null is
    // counted and a null inside the text does not cut it short.
    const int length = WideCharToMultiByte(CP_UTF8, 0, paired.data(), static_cast<int>(paired.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, paired.data(), static_cast<int>(paired.size()), bytes.data(), length, nullptr,
                        nullptr);
    return bytes;
}

std::string JsonString(const std::wstring& text)
{
    std::wstring escaped = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
        case L'"': escaped += L"\\\""; break;
        case L'\\': escaped += L"\\\\"; break;
        case L'\n': escaped += L"\\n"; break;
        case L'\r': escaped += L"\\r"; break;
        case L'\t': escaped += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t code[8] = {};
                _snwprintf(code, 7, L"\\u%04x", static_cast<unsigned>(c));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    escaped += L'"';
    return Utf8(escaped);
}

std::string XmlText(const std::wstring& text)
{
    std::wstring escaped;
    // Utf8 pairs the surrogates again at the end, which changes nothing in text that is already
    // paired.
    const std::wstring paired = PairedSurrogates(text);
    for (const wchar_t c : paired) {
        switch (c) {
        case L'&': escaped += L"&amp;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        case L'"': escaped += L"&quot;"; break;
        case L'\'': escaped += L"&apos;"; break;
        default:
            // XML 1.0 holds no other control character, and neither U+FFFE nor U+FFFF.
            if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE || c == 0xFFFF) {
                escaped += kReplacement;
            } else {
                escaped += c;
            }
        }
    }
    return Utf8(escaped);
}

std::string IsoUtcTime(const FILETIME& time)
{
    SYSTEMTIME utc = {};
    FileTimeToSystemTime(&time, &utc);
    char text[32] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    return text;
}

std::int64_t MillisecondsBetween(const FILETIME& from, const FILETIME& to)
{
    const auto ticks = [](const FILETIME& time) {
        // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
        return static_cast<std::int64_t>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    // File times count 100 ns.
    return (ticks(to) - ticks(from)) / 10000;
}

std::string HexText(std::uint64_t value, int digits)
{
    std::string text;
    // The lowest digit comes first and each next one goes in front of it. The test stands at the
    // end so that zero still gives one digit.
    do {
        text.insert(text.begin(), "0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // Pads but never cuts: 0x1F with four digits gives "0x001F", 0xABC with two gives "0xABC".
    if (text.size() < static_cast<std::size_t>(digits)) text.insert(0, digits - text.size(), '0');
    return "0x" + text;
}
