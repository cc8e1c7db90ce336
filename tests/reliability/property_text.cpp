/*
 * Builds random wide strings weighted towards characters that are awkward for command lines, and
 * turns strings into forms a failure report can show. RandomText makes the input, AsRedirected
 * gives the bytes expected for a text once its line ends are translated, and the remaining
 * functions render arguments or a byte mismatch as plain ASCII. Nothing is kept between calls
 * except the constant character tables.
 */
#include "property_text.h"

#include "test_support.h"

#include <algorithm>
#include <cstdio>

namespace {

// Characters that matter to the splitter, the parser or the stream reader,
// and some that should not matter at all.
const wchar_t kSpecials[] = {L' ', L'\t', L'"', L'\\', L'=', L'-', L'+', L'%', L'^', L'&', L'|', L'<', L'>',
                             L'(', L')', L'*', L'?', L'[', L']', L'{', L'}', L'$', L'.', L',', L':', L';',
                             L'/', L'\'', L'!', L'#', L'~', L'`'};
const wchar_t kNonAscii[] = {0x00A0, 0x00E9, 0x00FF, 0x0422, 0x0451, 0x4E2D, 0x3000, 0x2028, 0x2000,
                             0xFEFF, 0xFF11, 0x0660, 0x00B2, 0x0085, 0xFFFD};

}  // namespace

std::wstring RandomText(Randomness& random, const TextShape& shape)
{
    std::uint32_t length = random.Below(shape.maxLength + 1);
    // This replaces the length drawn above and ignores maxLength, so callers must cope with texts
    // far longer than the shape asks for.
    if (random.Percent(4)) length = 100 + random.Below(2000);  // now and then a long one
    std::wstring text;
    // The length is a lower bound: a step that starts one unit short can add four backslashes and
    // a quote, ending four units over. A step that adds nothing just draws again.
    while (text.size() < length) {
        const std::uint32_t kind = random.Below(100);
        if (kind < 35) {
            text += static_cast<wchar_t>(L'a' + random.Below(26));
        } else if (kind < 45) {
            text += static_cast<wchar_t>(L'0' + random.Below(10));
        } else if (kind < 70) {
            text += random.Pick(kSpecials);
        } else if (kind < 77) {
            // A run of backslashes before a quote or at the end: the splitter's hard case.
            text.append(1 + random.Below(4), L'\\');
            if (random.Percent(50)) text += L'"';
        } else if (kind < 83) {
            // Starts at 1 because a NUL would end the argument early in a command line.
            const wchar_t control = static_cast<wchar_t>(1 + random.Below(31));
            text += random.Percent(90) ? control : static_cast<wchar_t>(0x7F);
        } else if (kind < 95) {
            text += random.Pick(kNonAscii);
        } else if (kind < 98) {
            text += static_cast<wchar_t>(0xD83D);  // U+1F600, a surrogate pair
            text += static_cast<wchar_t>(0xDE00);
        } else if (shape.loneSurrogates) {
            const std::uint32_t base = random.Percent(50) ? 0xD800 : 0xDC00;  // a high or a low half alone
            text += static_cast<wchar_t>(base + random.Below(0x400));
        }
    }
    return text;
}

std::string AsRedirected(const std::wstring& text)
{
    std::wstring crlf;
    for (wchar_t c : text) {
        // Every line feed gains a carriage return, even one that already has it: "\r\n" becomes
        // "\r\r\n", as a text-mode stream writes it.
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    return WideToUtf8(crlf);
}

std::string Printable(const std::wstring& text, std::size_t shown)
{
    std::string out;
    for (wchar_t c : text.substr(0, shown)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    if (text.size() > shown) out += "...(" + std::to_string(text.size()) + " units)";
    return out;
}

std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    // If one string is a prefix of the other, this stops at the shorter length, and the shorter
    // dump then has no bracketed byte.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto around = [&](const std::string& bytes) {
        std::string shown;
        // With a mismatch at byte 30, shows bytes 6 to 53, cut at the end of the string.
        for (std::size_t index = at < 24 ? 0 : at - 24; index < std::min(bytes.size(), at + 24); ++index) {
            char hex[4];
            // Without the cast, a negative char would widen to ffffffxx and be truncated in the
            // buffer.
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[index]));
            if (index == at) shown += '[';
            shown += hex;
            if (index == at) shown += ']';
            shown += ' ';
        }
        return shown;
    };
    return " at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + "/" +
           std::to_string(expected.size()) + ": " + around(actual) + "instead of " + around(expected);
}

std::string DescribeVector(const std::vector<std::wstring>& arguments)
{
    std::string text = "[";
    for (const std::wstring& argument : arguments) {
        // Only the opening bracket means no argument has been written yet; an empty argument still
        // adds its quotes.
        if (text.size() > 1) text += ", ";
        text += '"';
        text += Printable(argument);
        text += '"';
    }
    return text + "]";
}
