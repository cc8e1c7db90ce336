/*
 * Turns an option's text into a flag or an unsigned number. The boolean words are matched exactly,
 * in lower case. ReadStreamValue stops quietly at the first character that is no digit, so a
 * caller that wants nothing after the number has to ask IsWholeDecimal first; both skip the same
 * leading blanks.
 */
#include "options/option_values.h"

namespace {

int DigitValue(wchar_t c, StreamRadix radix)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (radix == StreamRadix::Hexadecimal) {
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    }
    return -1;
}

bool IsClassicSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

bool ReadBoolValue(const std::wstring& value, bool& target)
{
    if (value == L"true" || value == L"on" || value == L"yes" || value == L"1") {
        target = true;
        return true;
    }
    if (value == L"false" || value == L"off" || value == L"no" || value == L"0") {
        target = false;
        return true;
    }
    return false;
}

bool IsWholeDecimal(const std::wstring& value, bool signAllowed)
{
    std::size_t at = 0;
    while (at < value.size() && IsClassicSpace(value[at])) ++at;
    if (signAllowed && at < value.size() && (value[at] == L'+' || value[at] == L'-')) ++at;
    // If the index has not moved past this point after the digit loop, there was no digit, so an
    // empty value, blanks alone or a lone sign is refused.
    const std::size_t digits = at;
    while (at < value.size() && value[at] >= L'0' && value[at] <= L'9') ++at;
    if (at == digits) return false;
    while (at < value.size() && IsClassicSpace(value[at])) ++at;
    return at == value.size();
}

bool ReadStreamValue(const std::wstring& value, std::uint64_t& target, StreamRadix radix,
                     std::uint64_t fieldMask)
{
    std::size_t at = 0;
    while (at < value.size() && IsClassicSpace(value[at])) ++at;
    // The sign is only remembered here, because the range check works on the magnitude: with a
    // 32-bit mask "-1" ends as 4294967295.
    bool negative = false;
    if (at < value.size() && (value[at] == L'+' || value[at] == L'-')) {
        negative = value[at] == L'-';
        ++at;
    }
    // As the stream does, "0x" is taken as the base prefix wherever it
    // stands, so a digit must follow it.
    if (radix == StreamRadix::Hexadecimal && at + 1 < value.size() && value[at] == L'0' &&
        (value[at + 1] == L'x' || value[at + 1] == L'X')) {
        at += 2;
    }
    const std::uint64_t base = radix == StreamRadix::Hexadecimal ? 16 : 10;
    std::uint64_t magnitude = 0;
    bool anyDigit = false;
    for (; at < value.size(); ++at) {
        int digit = DigitValue(value[at], radix);
        if (digit < 0) break;
        anyDigit = true;
        // Checked before it is computed: a 64-bit field has no room above it.
        if (magnitude > (fieldMask - static_cast<std::uint64_t>(digit)) / base) return false;
        // With a 32-bit mask in decimal, 429496729 followed by 5 becomes 4294967295 and is kept;
        // followed by 6 the bound drops to 429496728 and the value is refused.
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
    if (!anyDigit) return false;
    // A minus sign negates within the field's width, as the stream does.
    target = negative ? ((~magnitude + 1) & fieldMask) : magnitude;
    return true;
}
