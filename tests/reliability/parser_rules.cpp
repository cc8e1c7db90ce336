/*
 * Works out from a list of arguments what settings, error text and result a parser should produce,
 * without running one. ApplyRules takes the arguments in order, finds each one's rule in the
 * constant table kRules and hands the value to the check for that rule's kind. The helpers either
 * yield a value or give a reason for refusal, and a refusal is added to the complaints while the
 * loop goes on. Two steps must wait until the loop has ended: the length check on the
 * interpreter's command, which needs the final program and args, and the closing verbose line.
 */
#include "parser_rules.h"

#include "options/interpreter_command.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <regex>

namespace {

// Exactly these six characters count, whatever the locale: a no-break space is not a blank here,
// so a number behind one is refused.
bool IsAsciiSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Gives -1 for anything that is no digit in this base. Letters are valued first and then held
// against the base: 'a' becomes 10, which passes for base 16 and fails for base 10.
int DigitOf(wchar_t c, int base)
{
    int digit = -1;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    return digit < base ? digit : -1;
}

// Decimal digits and blanks around them, and one sign before the digits
// where `signAllowed`: nothing else is a whole number.
bool IsWholeDecimal(const std::wstring& value, bool signAllowed)
{
    std::size_t at = value.find_first_not_of(L" \t\n\v\f\r");
    if (at == std::wstring::npos) return false;
    // Only one sign is stepped over, so in "+-5" the minus reaches the digit loop and is refused.
    if (signAllowed && (value[at] == L'+' || value[at] == L'-')) ++at;
    // A character that is not blank was found above, so the search from the back finds one too and
    // the +1 cannot wrap.
    const std::size_t end = value.find_last_not_of(L" \t\n\v\f\r") + 1;
    // A sign with nothing after it, as in " - ", leaves no digits between the two ends.
    if (at >= end) return false;
    for (; at < end; ++at) {
        if (value[at] < L'0' || value[at] > L'9') return false;
    }
    return true;
}

// The number a value reads as, in a field of `bits` bits; none when rejected.
std::optional<std::uint64_t> ReadNumber(const std::wstring& value, int base, int bits, std::uint64_t largest)
{
    // Shifting a 64-bit value by 64 is undefined, so the full-width mask is written out. For 32
    // bits the mask is 4294967295.
    const std::uint64_t fieldMask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    std::size_t at = 0;
    while (at < value.size() && IsAsciiSpace(value[at])) ++at;
    bool minus = false;
    if (at < value.size() && (value[at] == L'+' || value[at] == L'-')) minus = value[at++] == L'-';
    // The prefix is skipped even when no digit follows. "0x" alone then ends with a digit count of
    // zero and is refused, not read as 0.
    if (base == 16 && at + 1 < value.size() && value[at] == L'0' && (value[at + 1] == L'x' || value[at + 1] == L'X')) {
        at += 2;
    }
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; at < value.size() && DigitOf(value[at], base) >= 0; ++at, ++digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(DigitOf(value[at], base));
        // Tests before multiplying, so the magnitude never wraps. In 32 bits, with 429496729 read
        // so far, a next digit 5 gives (4294967295 - 5) / 10 = 429496729 and passes; a 6 gives
        // 429496728 and is refused.
        if (magnitude > (fieldMask - digit) / static_cast<std::uint64_t>(base)) return std::nullopt;  // too large
        magnitude = magnitude * static_cast<std::uint64_t>(base) + digit;
    }
    if (digits == 0) return std::nullopt;
    // Unsigned subtraction wraps in 64 bits and the mask cuts it to the field: "-1" in 32 bits
    // becomes 4294967295.
    const std::uint64_t number = minus ? (0 - magnitude) & fieldMask : magnitude;
    if (number > largest) return std::nullopt;
    return number;
}

// Carries the question and the answer between PatternFault and JudgePattern. The pattern is
// borrowed, so it must outlive the judging.
struct PatternJudgement {
    const std::wstring* pattern;
    // The reason the parser gives for a refused pattern; empty when accepted.
    std::wstring fault;
};

// Has the signature of a thread procedure so that PatternFault can either call it directly or
// start it on a thread. No exception may leave it, since one escaping a thread's procedure ends
// the process; hence the catch for everything. The answer travels in the judgement, and the return
// value is unused.
DWORD WINAPI JudgePattern(void* parameter)
{
    PatternJudgement& judgement = *static_cast<PatternJudgement*>(parameter);
    try {
        std::wregex compiled(*judgement.pattern, std::regex_constants::ECMAScript);
        judgement.fault.clear();
    } catch (const std::regex_error& error) {
        // The parser gives the library's own words.
        const std::string what = error.what();
        judgement.fault.assign(what.begin(), what.end());
    } catch (...) {
        judgement.fault = L"Not enough memory to compile the regular expression";
    }
    return 0;
}

// The standard library compiles a pattern recursively, about one level per
// nesting: a long pattern is judged on a thread with room for that. Empty
// when the pattern compiles.
std::wstring PatternFault(const std::wstring& pattern)
{
    PatternJudgement judgement{&pattern, std::wstring()};
    if (pattern.empty()) return std::wstring();
    // Nesting cannot be deeper than the pattern is long, so a short pattern is compiled on the
    // caller's own stack.
    if (pattern.size() < 1000) {
        JudgePattern(&judgement);
        return judgement.fault;
    }
    // With this flag the 256 MB are only reserved as address space; without it the size would be
    // the amount committed at the start.
    HANDLE thread = CreateThread(nullptr, 256 * 1024 * 1024, JudgePattern, &judgement,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // A thread that cannot be started counts as a refusal, so the pattern is then reported as
    // invalid.
    if (thread == nullptr) return L"Not enough memory to compile the regular expression";
    // The thread writes into a local of this function, so the function must not return before the
    // thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return judgement.fault;
}

// - program and args must reach the target exactly through the command
//   interpreter: neither may hold a line break (CR or LF), program may hold
//   no double quote and no % (the interpreter expands it inside the quoted
//   path). The complaint then ends in the reason in parentheses. After the
//   last argument, a program whose interpreter command (with args) would
//   exceed 8191 characters is complained about under args, or under program
//   when args is empty.
std::wstring UncarriedReason(const std::wstring& name, const std::wstring& value)
{
    const bool lineBreak = value.find_first_of(L"\r\n") != std::wstring::npos;
    if (name == L"program") {
        // The order of the tests decides which reason is given: a path with both a quote and a
        // line break is refused for the quote.
        if (value.find(L'"') != std::wstring::npos) return L"a double quote cannot stand in a program path";
        if (lineBreak) return L"a line break ends the interpreter's command";
        if (value.find(L'%') != std::wstring::npos) {
            return L"the command interpreter expands % inside the quoted program path";
        }
        return L"";
    }
    // Quotes and percent signs are accepted in args; only a line break is refused.
    return lineBreak ? L"a line break ends the interpreter's command" : L"";
}

// Levenshtein's distance, letters compared without case: the least number of
// single insertions, deletions and replacements from one text to the other.
std::size_t Distance(const std::wstring& a, const std::wstring& b)
{
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
    // Cell [i][j] holds the distance between the first i characters of a and the first j of b. The
    // extra row and column stand for the empty prefix, whose distance is the other prefix's
    // length.
    std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) table[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) table[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            // The cheapest of three last steps: delete from a, insert from b, or replace, which
            // costs nothing when the letters match.
            table[i][j] = std::min({table[i - 1][j] + 1, table[i][j - 1] + 1, table[i - 1][j - 1] + change});
        }
    }
    return table[a.size()][b.size()];
}

// The complaint about an argument that names no option.
std::wstring UnknownComplaint(const std::wstring& argument)
{
    // "--timeout" without "=" gets this one line and no suggestion. The comparison is exact, so
    // "--Timeout" goes on to the search for the nearest name.
    for (const OptionRule& rule : kRules) {
        if (argument == L"--" + std::wstring(rule.name)) {
            return L"--" + std::wstring(rule.name) + L" needs a value: --" + rule.name + L"=VALUE\n";
        }
    }
    std::wstring meant;
    const std::size_t start = argument.find_first_not_of(L"-/");
    // Without a "=" the length comes out larger than the text, and substr then stops at the end.
    if (start != std::wstring::npos) meant = argument.substr(start, argument.find(L'=', start) - start);
    // These two are not in kRules, so they are added by hand to be suggested as well.
    std::vector<std::wstring> names = {L"help", L"version"};
    for (const OptionRule& rule : kRules) names.push_back(rule.name);
    std::size_t best = ~std::size_t{0};
    std::vector<std::wstring> nearest;
    for (const std::wstring& name : names) {
        const std::size_t distance = Distance(meant, name);
        if (distance < best) {
            best = distance;
            nearest = {name};
        } else if (distance == best) {
            nearest.push_back(name);
        }
    }
    std::wstring complaint = L"Unknown command line argument: " + argument + L"\n";
    // For "--timout=5" the only nearest name is timeout, at distance 1, and 2 < 6 allows the hint.
    // In "--z=1" both x and y are at distance 1, so none is offered. Two edits need at least five
    // letters.
    if (nearest.size() == 1 && best <= 2 && best * 2 < meant.size()) {
        return complaint + L"did you mean --" + nearest.front() + L"? see --help\n";
    }
    return complaint + L"see --help\n";
}

}  // namespace

const OptionRule* RuleNamed(const std::wstring& name)
{
    // The match is exact and minds letter case. The pointer leads into the constant table, so
    // nobody frees it.
    for (const OptionRule& rule : kRules) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

ExpectedParse ApplyRules(const std::vector<std::wstring>& arguments)
{
    ExpectedParse expected;
    expected.help = arguments.empty();
    // Records a refusal without touching any setting. A given reason takes the second line;
    // otherwise the rule's form does, if it has one.
    auto reject = [&](const std::wstring& name, const std::wstring& value, const std::wstring& why = std::wstring()) {
        expected.result = false;
        expected.complaints += L"Invalid option value for " + name + L": " + value + L"\n";
        const OptionRule* rule = RuleNamed(name);
        if (!why.empty()) {
            expected.complaints += why + L"\n";
        } else if (rule != nullptr && rule->form != nullptr) {
            expected.complaints += std::wstring(rule->form) + L"\n";
        }
    };
    for (const std::wstring& argument : arguments) {
        // Tested before the option lookup and by prefix alone, so "--help=no" also turns help on.
        if (argument.rfind(L"--help", 0) == 0) {
            expected.help = true;
            continue;
        }
        // A switch like --help: anything after its name is ignored.
        if (argument.rfind(L"--version", 0) == 0) {
            expected.version = true;
            continue;
        }
        const std::size_t equals = argument.find(L'=');
        const OptionRule* rule = nullptr;
        if (argument.rfind(L"--", 0) == 0 && equals != std::wstring::npos) {
            // The first "=" ends the name: "--args=a=b" gives args the value "a=b". The leading
            // "--" puts that "=" at index 2 or later, so the subtraction cannot wrap.
            rule = RuleNamed(argument.substr(2, equals - 2));
        }
        if (rule == nullptr) {
            expected.result = false;
            expected.complaints += UnknownComplaint(argument);
            continue;
        }
        const std::wstring name = rule->name;
        const std::wstring value = argument.substr(equals + 1);
        // Each accepted value overwrites the one before, so the last accepted value of a repeated
        // option stands, and a later refused one leaves it in place. A break below leaves only the
        // switch.
        switch (rule->kind) {
        // The last arm of each name chain below takes whatever was not named before it: a new
        // option of an existing text, boolean or number kind needs its own arm, or it would land
        // in another option's field.
        case Kind::Text:
            if (const std::wstring fault = name == L"regex" ? PatternFault(value) : std::wstring(); !fault.empty()) {
                reject(name, value, fault);
                break;
            }
            if (name == L"program" || name == L"args") {
                const std::wstring reason = UncarriedReason(name, value);
                if (!reason.empty()) {
                    // The reason goes in with the value, so it stays on the same line of the
                    // complaint.
                    reject(name, value + L" (" + reason + L")");
                    break;
                }
            }
            (name == L"program"           ? expected.program
             : name == L"args"            ? expected.args
             : name == L"regex"           ? expected.regex
             : name == L"regexsnapshot"   ? expected.regexsnapshot
             : name == L"timeoutsnapshot" ? expected.timeoutsnapshot
             : name == L"crashdump"       ? expected.crashdump
                                          : expected.crashsnapshot) = value;
            break;
        case Kind::Report: {
            // Only the two extensions, in any letter case, name a report.
            std::wstring lower = value;
            for (wchar_t& c : lower) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
            const auto endsWith = [&lower](const std::wstring& extension) {
                // The strict comparison asks for at least one character before the extension:
                // "a.json" passes, ".json" alone does not.
                return lower.size() > extension.size() &&
                       lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
            };
            if (endsWith(L".json") || endsWith(L".xml")) {
                // The value is kept as typed; the lowered copy serves only the comparison.
                expected.report = value;
            } else {
                reject(name, value);
            }
            break;
        }
        case Kind::Boolean: {
            bool* field = name == L"closeonmatch" ? &expected.closeonmatch
                          : name == L"searchall"  ? &expected.searchall
                          : name == L"defer"      ? &expected.defer
                          : name == L"handledfaults" ? &expected.handledfaults
                                                  : &expected.verbose;
            // No trimming and no case folding: " on" and "True" are both refused.
            if (value == L"true" || value == L"on" || value == L"yes" || value == L"1") {
                *field = true;
            } else if (value == L"false" || value == L"off" || value == L"no" || value == L"0") {
                *field = false;
            } else {
                reject(name, value);
            }
            break;
        }
        case Kind::Number:
        case Kind::Seconds:
        case Kind::Handle: {
            const bool handle = rule->kind == Kind::Handle;
            const int bits = handle ? static_cast<int>(sizeof(void*) * 8) : 32;
            // 4294967 * 1000 is 4294967000, which fits 32 bits; 4294968 * 1000 is past 4294967295.
            const std::uint64_t largest = rule->kind == Kind::Seconds ? 4294967u : ~0ull;
            // Only Number allows a sign, so "+5" is accepted for x and refused for timeout. A
            // handle skips this check, and ReadNumber stops at its first character that is no
            // hexadecimal digit.
            const bool whole = handle || IsWholeDecimal(value, rule->kind == Kind::Number);
            const std::optional<std::uint64_t> number =
                whole ? ReadNumber(value, handle ? 16 : 10, bits, largest) : std::nullopt;
            if (!number) {
                reject(name, value);
                break;
            }
            if (handle) {
                // Stored at full width, before the narrowing to 32 bits that the other numbers go
                // through.
                expected.shutdownevent = *number;
                break;
            }
            (name == L"frequency" ? expected.frequency
             : name == L"timeout" ? expected.timeout
             : name == L"x"       ? expected.x
             : name == L"y"       ? expected.y
             : name == L"width"   ? expected.width
                                  : expected.height) = static_cast<std::uint32_t>(*number);
            break;
        }
        }
    }
    // Runs only while nothing has been refused, so an earlier complaint suppresses this one.
    if (expected.result && !expected.program.empty()) {
        const std::size_t length = BuildInterpreterCommand(expected.program, expected.args).size();
        // A command of exactly 8191 characters still passes.
        if (length > 8191) {
            const bool blameArgs = !expected.args.empty();
            reject(blameArgs ? L"args" : L"program",
                   (blameArgs ? expected.args : expected.program) + L" (the interpreter's command would have " +
                       std::to_wstring(length) + L" characters, more than its 8191)");
        }
    }
    // Comes last, after any length complaint, and is written for a failed parse too. It leaves the
    // result alone. The text is this process's own command line, not one rebuilt from the
    // arguments.
    if (expected.verbose) {
        expected.complaints += L"verbose: Done processing command line args for ";
        expected.complaints += GetCommandLineW();
        expected.complaints += L"\n";
    }
    return expected;
}
