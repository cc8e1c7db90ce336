/*
 * Composes command-line options whose names and values are partly well formed and partly off by a
 * detail. RandomArgument draws a rule, and the rule's kind selects the generator of its value; a
 * regex value mostly comes from RandomPattern instead. The tables are constant and the only
 * changing state is the caller's Randomness, so adding, dropping or reordering a draw changes what
 * the same seed gives from there on.
 */
#include "random_arguments.h"

#include "parser_rules.h"

#include <cwchar>

namespace {

const wchar_t* const kBooleanWords[] = {L"true", L"false", L"on", L"off", L"yes", L"no", L"1", L"0",
                                        L"TRUE", L"On", L" on", L"yes ", L"", L"2", L"tru", L"no\n"};
// 4294967 seconds are 4294967000 ms, which still fit in 32 unsigned bits; 4294968 seconds no
// longer do.
const wchar_t* const kNumberEdges[] = {L"4294967", L"4294968", L"4294967295", L"4294967296", L"-1", L"-0",
                                       L"2147483648", L"-2147483648", L"0x10", L"", L"5s", L"s5", L" 7",
                                       L"+", L"-", L"00000000000000000000042", L"99999999999999999999999"};
const wchar_t* const kHandleEdges[] = {L"FFFFFFFF", L"100000000", L"FFFFFFFFFFFFFFFF", L"10000000000000000",
                                       L"0x", L"0xg", L"-0x1", L"0X7c", L"00x1"};
// Halves such as ( or [ may be completed by a later piece: "(", "a", ")" drawn in turn make a
// group.
const wchar_t* const kPatternPieces[] = {L"a", L".", L"a*", L"(ab)", L"[a-z]", L"\\d", L"^", L"$", L"a{2,3}",
                                         L"(?:x)", L"a|b", L"\\\\", L"(", L")", L"[", L"]", L"*", L"a{3,2}",
                                         L"\\", L"(?<", L"+", L"{", L"}", L"\\u0041", L"[^", L"(?=a)", L"\\b"};
const wchar_t kWhiteSpace[] = {L' ', L'\t', L'\n', L'\v', L'\f', L'\r', 0x00A0, 0x3000, 0x2028};

// For a handle, 15% come from kHandleEdges, 17% (20% of the other 85%) from kNumberEdges, and 68%
// are built below.
std::wstring RandomNumberText(Randomness& random, bool hexadecimal)
{
    if (hexadecimal && random.Percent(15)) return random.Pick(kHandleEdges);
    if (random.Percent(20)) return random.Pick(kNumberEdges);
    std::wstring text;
    if (random.Percent(15)) {
        for (std::uint32_t count = 1 + random.Below(3); count > 0; --count) text += random.Pick(kWhiteSpace);
    }
    if (random.Percent(25)) text += random.Percent(50) ? L'-' : L'+';
    if (hexadecimal && random.Percent(40)) text += random.Percent(50) ? L"0x" : L"0X";
    const wchar_t* digits = hexadecimal ? L"0123456789abcdefABCDEF" : L"0123456789";
    const std::uint32_t digitCount = static_cast<std::uint32_t>(wcslen(digits));
    // Zero digits are possible, which leaves a bare sign or prefix such as "-0x"; the long form
    // has 12 to 31 digits.
    std::uint32_t length = random.Below(12);
    if (random.Percent(10)) length = 12 + random.Below(20);
    for (; length > 0; --length) text += digits[random.Below(digitCount)];
    if (random.Percent(20)) text += RandomText(random, TextShape{true, 4});
    return text;
}

std::wstring RandomValueFor(Randomness& random, Kind kind)
{
    // A quarter of the values ignore the kind, so each option also meets text meant for none.
    if (random.Percent(25)) return RandomText(random, TextShape{});
    switch (kind) {
    case Kind::Boolean: return random.Pick(kBooleanWords);
    case Kind::Number:
    case Kind::Seconds: return RandomNumberText(random, false);
    case Kind::Handle: return RandomNumberText(random, true);
    case Kind::Report: {
        const wchar_t* const endings[] = {L".json", L".xml", L".JSON", L".Xml", L".txt", L"", L".json.", L".xml "};
        return RandomText(random, TextShape{}) + random.Pick(endings);
    }
    case Kind::Text: break;
    }
    return RandomText(random, TextShape{});
}

}  // namespace

std::wstring RandomPattern(Randomness& random)
{
    std::wstring pattern;
    for (std::uint32_t count = random.Below(6); count > 0; --count) {
        pattern += random.Percent(80) ? std::wstring(random.Pick(kPatternPieces))
                                      : RandomText(random, TextShape{true, 3});
    }
    return pattern;
}

std::wstring RandomArgument(Randomness& random)
{
    const OptionRule& rule = random.Pick(kRules);
    const std::wstring name = rule.name;
    // One draw splits the shapes: 0-61 a proper option, 62-69 the help forms, 70-99 a near miss.
    const std::uint32_t shape = random.Below(100);
    if (shape < 62) {
        const bool pattern = name == L"regex" && random.Percent(70);
        const std::wstring value = pattern ? RandomPattern(random) : RandomValueFor(random, rule.kind);
        return L"--" + name + L"=" + value;
    }
    if (shape < 70) {
        const wchar_t* const helps[] = {L"--help", L"--help=no", L"--helpful", L"--help="};
        return random.Percent(70) ? std::wstring(random.Pick(helps)) : L"--help" + RandomText(random, TextShape{});
    }
    // Drawn before the switch, so the cases that drop the value still advance the engine.
    const std::wstring value = RandomValueFor(random, rule.kind);
    switch (random.Below(12)) {
    case 0: return L"-" + name + L"=" + value;
    case 1: {
        std::wstring upper = name;
        // Relies on a non-empty name of lower-case ASCII letters: r (114) becomes R (82), but a
        // hyphen (45) would become a carriage return (13).
        upper[random.Below(static_cast<std::uint32_t>(upper.size()))] -= 32;
        return L"--" + upper + L"=" + value;
    }
    case 2: return L"--" + name;
    case 3: return L"--" + name + L" =" + value;
    // Below(size) stops one short of the full name: regex is cut to at most "rege", and a cut to
    // nothing gives the same form as case 9.
    case 4: return L"--" + name.substr(0, random.Below(static_cast<std::uint32_t>(name.size()))) + L"=" + value;
    case 5: return name + L"=" + value;
    case 6: return L"\u2014" + name + L"=" + value;
    case 7: return L"--" + name + L"x=" + value;
    case 8: return L"";
    case 9: return L"--=" + value;
    case 10: return L"---" + name + L"=" + value;
    default: return RandomText(random, TextShape{});
    }
}
