/*
 * Replaces each control character with a fixed four-character escape, so the result can be up to
 * four times as long.
 */
#include "diagnostics/control_characters.h"

namespace {

bool IsControlCharacter(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::wstring EscapeControlCharacters(const std::wstring& text)
{
    static const wchar_t kHexDigits[] = L"0123456789abcdef";
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        if (!IsControlCharacter(c)) {
            escaped += c;
            continue;
        }
        escaped += L"\\x";
        // Two digits are enough, as no control character exceeds 0x9F, which gives 9, then f.
        escaped += kHexDigits[(c >> 4) & 0xF];
        escaped += kHexDigits[c & 0xF];
    }
    return escaped;
}
