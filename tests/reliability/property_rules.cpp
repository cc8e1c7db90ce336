#include "property_rules.h"

#include "options/interpreter_command.h"
#include "options/nested_command_line.h"
#include "options/parse_command_line.h"
#include "options/program_options.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <random>
#include <regex>

namespace {

// ---- random text ---------------------------------------------------------

class Randomness {
public:
    explicit Randomness(std::uint32_t seed) : engine_(seed) {}
    // 0 .. bound-1
    std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : engine_() % bound; }
    bool Percent(std::uint32_t chance) { return Below(100) < chance; }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) { return items[Below(N)]; }

private:
    std::mt19937 engine_;
};

// Characters that matter to the splitter, the parser or the stream reader,
// and some that should not matter at all.
const wchar_t kSpecials[] = {L' ', L'\t', L'"', L'\\', L'=', L'-', L'+', L'%', L'^', L'&', L'|', L'<', L'>',
                             L'(', L')', L'*', L'?', L'[', L']', L'{', L'}', L'$', L'.', L',', L':', L';',
                             L'/', L'\'', L'!', L'#', L'~', L'`'};
const wchar_t kNonAscii[] = {0x00A0, 0x00E9, 0x00FF, 0x0422, 0x0451, 0x4E2D, 0x3000, 0x2028, 0x2000,
                             0xFEFF, 0xFF11, 0x0660, 0x00B2, 0x0085, 0xFFFD};

struct TextShape {
    bool loneSurrogates = true;  // only where nothing converts the text to UTF-8 and back
    std::uint32_t maxLength = 24;
};

std::wstring RandomText(Randomness& random, const TextShape& shape)
{
    std::uint32_t length = random.Below(shape.maxLength + 1);
    if (random.Percent(4)) length = 100 + random.Below(2000);  // now and then a long one
    std::wstring text;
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

// ---- the acceptance rules, stated on their own -----------------------------
//
// An argument is "--help" followed by anything (help turns on), or "--",
// one of the names below, "=" and a value (the rest of the argument, which may
// hold more "="). Nothing else is accepted: "Unknown command line argument: "
// and the argument. A value is read by its option's kind; a value that is not
// accepted gives "Invalid option value for NAME: VALUE" and changes nothing.
// Every complaint is one line on stderr, in argument order, and parsing goes
// on. After the last argument, when verbose is on (as the arguments left it),
// the line "verbose: Done processing command line args for " and the process's
// whole command line. The result is true when nothing was complained about.
// With no arguments at all, help is on.
//
// Kinds:
// - text (program, args, regex, the three snapshots): any value; a regex value
//   must also be a pattern that the standard library's ECMAScript grammar
//   accepts.
// - boolean (closeonmatch, searchall, defer, verbose): exactly true, on, yes, 1
//   or false, off, no, 0.
// - number (frequency, timeout, x, y, width, height): after the six ASCII
//   white-space characters, one optional sign, then at least one ASCII digit;
//   reading stops at the first non-digit; the magnitude must fit 32 bits; a
//   minus sign takes the magnitude's complement modulo 2^32. frequency and
//   timeout, being seconds that are multiplied by 1000 into 32 bits, must not
//   exceed 4294967.
// - handle (shutdownevent): the same in a field as wide as a pointer, with
//   hexadecimal digits of either case, after an optional 0x or 0X (a prefix
//   with no digit after it is no number, as the stream reads it).

enum class Kind { Text, Boolean, Number, Seconds, Handle };

struct OptionRule {
    const wchar_t* name;
    Kind kind;
};

const OptionRule kRules[] = {
    {L"program", Kind::Text},        {L"args", Kind::Text},          {L"regex", Kind::Text},
    {L"frequency", Kind::Seconds},   {L"regexsnapshot", Kind::Text}, {L"closeonmatch", Kind::Boolean},
    {L"searchall", Kind::Boolean},   {L"timeout", Kind::Seconds},    {L"timeoutsnapshot", Kind::Text},
    {L"crashsnapshot", Kind::Text},  {L"defer", Kind::Boolean},      {L"x", Kind::Number},
    {L"y", Kind::Number},            {L"width", Kind::Number},       {L"height", Kind::Number},
    {L"verbose", Kind::Boolean},     {L"shutdownevent", Kind::Handle},
};

const OptionRule* RuleNamed(const std::wstring& name)
{
    for (const OptionRule& rule : kRules) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

bool IsAsciiSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

int DigitOf(wchar_t c, int base)
{
    int digit = -1;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    return digit < base ? digit : -1;
}

// The number a value reads as, in a field of `bits` bits; none when rejected.
std::optional<std::uint64_t> ReadNumber(const std::wstring& value, int base, int bits, std::uint64_t largest)
{
    const std::uint64_t fieldMask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    std::size_t at = 0;
    while (at < value.size() && IsAsciiSpace(value[at])) ++at;
    bool minus = false;
    if (at < value.size() && (value[at] == L'+' || value[at] == L'-')) minus = value[at++] == L'-';
    if (base == 16 && at + 1 < value.size() && value[at] == L'0' && (value[at + 1] == L'x' || value[at + 1] == L'X')) {
        at += 2;
    }
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; at < value.size() && DigitOf(value[at], base) >= 0; ++at, ++digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(DigitOf(value[at], base));
        if (magnitude > (fieldMask - digit) / static_cast<std::uint64_t>(base)) return std::nullopt;  // too large
        magnitude = magnitude * static_cast<std::uint64_t>(base) + digit;
    }
    if (digits == 0) return std::nullopt;
    const std::uint64_t number = minus ? (0 - magnitude) & fieldMask : magnitude;
    if (number > largest) return std::nullopt;
    return number;
}

struct PatternJudgement {
    const std::wstring* pattern;
    bool accepted;
};

DWORD WINAPI JudgePattern(void* parameter)
{
    PatternJudgement& judgement = *static_cast<PatternJudgement*>(parameter);
    try {
        std::wregex compiled(*judgement.pattern, std::regex_constants::ECMAScript);
        judgement.accepted = true;
    } catch (...) {
        judgement.accepted = false;
    }
    return 0;
}

// The standard library compiles a pattern recursively, about one level per
// nesting: a long pattern is judged on a thread with room for that.
bool IsEcmaScriptPattern(const std::wstring& pattern)
{
    PatternJudgement judgement{&pattern, false};
    if (pattern.size() < 1000) {
        JudgePattern(&judgement);
        return judgement.accepted;
    }
    HANDLE thread = CreateThread(nullptr, 256 * 1024 * 1024, JudgePattern, &judgement,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return judgement.accepted;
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
        if (value.find(L'"') != std::wstring::npos) return L"a double quote cannot stand in a program path";
        if (lineBreak) return L"a line break ends the interpreter's command";
        if (value.find(L'%') != std::wstring::npos) {
            return L"the command interpreter expands % inside the quoted program path";
        }
        return L"";
    }
    return lineBreak ? L"a line break ends the interpreter's command" : L"";
}

struct ExpectedParse {
    bool result = true;
    std::wstring complaints;  // what stderr must hold, as wide text
    // The settings, meaningful when the result is true.
    bool help = false, verbose = false, closeonmatch = false, searchall = false, defer = false;
    std::wstring program, args, regex, regexsnapshot, timeoutsnapshot, crashsnapshot;
    std::uint32_t frequency = 3, timeout = 0;
    std::uint32_t x = 0x80000000u, y = 0x80000000u, width = 0x80000000u, height = 0x80000000u;
    std::uint64_t shutdownevent = 0;
};

ExpectedParse ApplyRules(const std::vector<std::wstring>& arguments)
{
    ExpectedParse expected;
    expected.help = arguments.empty();
    auto reject = [&](const std::wstring& name, const std::wstring& value) {
        expected.result = false;
        expected.complaints += L"Invalid option value for " + name + L": " + value + L"\n";
    };
    for (const std::wstring& argument : arguments) {
        if (argument.rfind(L"--help", 0) == 0) {
            expected.help = true;
            continue;
        }
        const std::size_t equals = argument.find(L'=');
        const OptionRule* rule = nullptr;
        if (argument.rfind(L"--", 0) == 0 && equals != std::wstring::npos) {
            rule = RuleNamed(argument.substr(2, equals - 2));
        }
        if (rule == nullptr) {
            expected.result = false;
            expected.complaints += L"Unknown command line argument: " + argument + L"\n";
            continue;
        }
        const std::wstring name = rule->name;
        const std::wstring value = argument.substr(equals + 1);
        switch (rule->kind) {
        case Kind::Text:
            if (name == L"regex" && !IsEcmaScriptPattern(value)) {
                reject(name, value);
                break;
            }
            if (name == L"program" || name == L"args") {
                const std::wstring reason = UncarriedReason(name, value);
                if (!reason.empty()) {
                    reject(name, value + L" (" + reason + L")");
                    break;
                }
            }
            (name == L"program"           ? expected.program
             : name == L"args"            ? expected.args
             : name == L"regex"           ? expected.regex
             : name == L"regexsnapshot"   ? expected.regexsnapshot
             : name == L"timeoutsnapshot" ? expected.timeoutsnapshot
                                          : expected.crashsnapshot) = value;
            break;
        case Kind::Boolean: {
            bool* field = name == L"closeonmatch" ? &expected.closeonmatch
                          : name == L"searchall"  ? &expected.searchall
                          : name == L"defer"      ? &expected.defer
                                                  : &expected.verbose;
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
            const std::uint64_t largest = rule->kind == Kind::Seconds ? 4294967u : ~0ull;
            const std::optional<std::uint64_t> number = ReadNumber(value, handle ? 16 : 10, bits, largest);
            if (!number) {
                reject(name, value);
                break;
            }
            if (handle) {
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
    if (expected.result && !expected.program.empty()) {
        const std::size_t length = BuildInterpreterCommand(expected.program, expected.args).size();
        if (length > 8191) {
            const bool blameArgs = !expected.args.empty();
            reject(blameArgs ? L"args" : L"program",
                   (blameArgs ? expected.args : expected.program) + L" (the interpreter's command would have " +
                       std::to_wstring(length) + L" characters, more than its 8191)");
        }
    }
    if (expected.verbose) {
        expected.complaints += L"verbose: Done processing command line args for ";
        expected.complaints += GetCommandLineW();
        expected.complaints += L"\n";
    }
    return expected;
}

// ---- random argument vectors for the parser --------------------------------

const wchar_t* const kBooleanWords[] = {L"true", L"false", L"on", L"off", L"yes", L"no", L"1", L"0",
                                        L"TRUE", L"On", L" on", L"yes ", L"", L"2", L"tru", L"no\n"};
const wchar_t* const kNumberEdges[] = {L"4294967", L"4294968", L"4294967295", L"4294967296", L"-1", L"-0",
                                       L"2147483648", L"-2147483648", L"0x10", L"", L"5s", L"s5", L" 7",
                                       L"+", L"-", L"00000000000000000000042", L"99999999999999999999999"};
const wchar_t* const kHandleEdges[] = {L"FFFFFFFF", L"100000000", L"FFFFFFFFFFFFFFFF", L"10000000000000000",
                                       L"0x", L"0xg", L"-0x1", L"0X7c", L"00x1"};
const wchar_t* const kPatternPieces[] = {L"a", L".", L"a*", L"(ab)", L"[a-z]", L"\\d", L"^", L"$", L"a{2,3}",
                                         L"(?:x)", L"a|b", L"\\\\", L"(", L")", L"[", L"]", L"*", L"a{3,2}",
                                         L"\\", L"(?<", L"+", L"{", L"}", L"\\u0041", L"[^", L"(?=a)", L"\\b"};
const wchar_t kWhiteSpace[] = {L' ', L'\t', L'\n', L'\v', L'\f', L'\r', 0x00A0, 0x3000, 0x2028};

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
    std::uint32_t length = random.Below(12);
    if (random.Percent(10)) length = 12 + random.Below(20);
    for (; length > 0; --length) text += digits[random.Below(digitCount)];
    if (random.Percent(20)) text += RandomText(random, TextShape{true, 4});
    return text;
}

std::wstring RandomPattern(Randomness& random)
{
    std::wstring pattern;
    for (std::uint32_t count = random.Below(6); count > 0; --count) {
        pattern += random.Percent(80) ? std::wstring(random.Pick(kPatternPieces))
                                      : RandomText(random, TextShape{true, 3});
    }
    return pattern;
}

std::wstring RandomValueFor(Randomness& random, Kind kind)
{
    if (random.Percent(25)) return RandomText(random, TextShape{});
    switch (kind) {
    case Kind::Boolean: return random.Pick(kBooleanWords);
    case Kind::Number:
    case Kind::Seconds: return RandomNumberText(random, false);
    case Kind::Handle: return RandomNumberText(random, true);
    case Kind::Text: break;
    }
    return RandomText(random, TextShape{});
}

std::wstring RandomArgument(Randomness& random)
{
    const OptionRule& rule = random.Pick(kRules);
    const std::wstring name = rule.name;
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
    const std::wstring value = RandomValueFor(random, rule.kind);
    switch (random.Below(12)) {
    case 0: return L"-" + name + L"=" + value;
    case 1: {
        std::wstring upper = name;
        upper[random.Below(static_cast<std::uint32_t>(upper.size()))] -= 32;
        return L"--" + upper + L"=" + value;
    }
    case 2: return L"--" + name;
    case 3: return L"--" + name + L" =" + value;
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

// ---- running the parser in-process ----------------------------------------

// The parser writes its complaints straight to the standard error handle:
// point the handle at a scratch file while it runs.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        wchar_t directory[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, directory);
        const std::wstring path = std::wstring(directory) + L"qv-property-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(GetTickCount()) + L".txt";
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    ~StandardErrorCapture()
    {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    bool valid() const { return file_ != INVALID_HANDLE_VALUE; }

    void Begin()
    {
        SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file_);
        saved_ = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, file_);
    }
    std::string End()
    {
        SetStdHandle(STD_ERROR_HANDLE, saved_);
        const DWORD size = GetFileSize(file_, nullptr);
        std::string bytes(size, '\0');
        SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        DWORD read = 0;
        if (size != 0) ReadFile(file_, &bytes[0], size, &read, nullptr);
        bytes.resize(read);
        return bytes;
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE saved_ = nullptr;
};

// Text as it reaches a redirected stream: each \n as \r\n, then UTF-8.
std::string AsRedirected(const std::wstring& text)
{
    std::wstring crlf;
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    return WideToUtf8(crlf);
}

std::string Printable(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text.substr(0, 120)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    if (text.size() > 120) out += "...(" + std::to_string(text.size()) + " units)";
    return out;
}

// Where two byte strings part, with a few bytes of each around it.
std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto around = [&](const std::string& bytes) {
        std::string shown;
        for (std::size_t index = at < 24 ? 0 : at - 24; index < std::min(bytes.size(), at + 24); ++index) {
            char hex[4];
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
        if (text.size() > 1) text += ", ";
        text += '"';
        text += Printable(argument);
        text += '"';
    }
    return text + "]";
}

// The fields that differ between the parse and the rules, by name.
std::string DifferingFields(const ProgramOptions& actual, const ExpectedParse& expected)
{
    std::string differing;
    auto field = [&](const char* name, bool same) {
        if (!same) differing += std::string(" ") + name;
    };
    field("help", actual.help == expected.help);
    field("verbose", actual.verbose == expected.verbose);
    field("closeonmatch", actual.closeonmatch == expected.closeonmatch);
    field("searchall", actual.searchall == expected.searchall);
    field("defer", actual.defer == expected.defer);
    field("program", actual.program == expected.program);
    field("args", actual.args == expected.args);
    field("regex", actual.regex == expected.regex);
    field("regexsnapshot", actual.regexsnapshot == expected.regexsnapshot);
    field("timeoutsnapshot", actual.timeoutsnapshot == expected.timeoutsnapshot);
    field("crashsnapshot", actual.crashsnapshot == expected.crashsnapshot);
    field("frequency", actual.frequency == expected.frequency);
    field("timeout", actual.timeout == expected.timeout);
    field("x", actual.x == expected.x);
    field("y", actual.y == expected.y);
    field("width", actual.width == expected.width);
    field("height", actual.height == expected.height);
    field("shutdownevent", static_cast<std::uint64_t>(actual.shutdownevent) == expected.shutdownevent);
    if (!expected.regex.empty() && actual.regex == expected.regex) {
        // The pattern kept for the title checks is this value's.
        const std::wregex reference(expected.regex, std::regex_constants::ECMAScript);
        field("compiledRegex", actual.compiledRegex.mark_count() == reference.mark_count() &&
                                   actual.compiledRegex.flags() == reference.flags());
    }
    return differing;
}

}  // namespace

SectionReport CheckParserProperty(std::uint32_t seed, int vectors)
{
    SectionReport report("parser property");
    long long& done = report.Measure("argument vectors");
    long long& disagreements = report.Count("results that disagree with the rules");
    long long& exceptions = report.Count("exceptions out of the parser");
    StandardErrorCapture capture;
    if (!capture.valid()) {
        ++disagreements;
        report.Problem("no scratch file for stderr");
        return report;
    }
    Randomness random(seed);
    const ProgramOptions* previous = Settings;
    for (int index = 0; index < vectors; ++index) {
        std::vector<std::wstring> arguments;
        for (std::uint32_t count = random.Below(9); count > 0; --count) {
            // A repeated option: the later value must win.
            if (!arguments.empty() && random.Percent(15)) {
                const std::wstring& earlier = arguments[random.Below(static_cast<std::uint32_t>(arguments.size()))];
                const std::size_t equals = earlier.find(L'=');
                if (equals != std::wstring::npos) {
                    arguments.push_back(earlier.substr(0, equals + 1) + RandomText(random, TextShape{true, 6}));
                    continue;
                }
            }
            arguments.push_back(RandomArgument(random));
        }
        std::vector<std::wstring> storage = {L"quorvane.exe"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);

        ProgramOptions options;
        Settings = &options;  // as the entry point publishes it before parsing
        bool result = false;
        bool threw = false;
        capture.Begin();
        try {
            result = ParseCommandLine(options, static_cast<int>(storage.size()), argv.data());
        } catch (...) {
            threw = true;
        }
        const std::string complaints = capture.End();
        Settings = previous;
        ++done;

        const ExpectedParse expected = ApplyRules(arguments);
        std::string wrong;
        if (threw) {
            ++exceptions;
            wrong += " an exception escaped;";
        }
        if (result != expected.result) wrong += " result " + std::to_string(result) + ";";
        const std::string expectedBytes = AsRedirected(expected.complaints);
        if (complaints != expectedBytes) {
            wrong += " stderr differs from the rules'" + FirstDifference(complaints, expectedBytes) + ";";
        }
        if (options.argc != static_cast<int>(storage.size()) || options.argv != argv.data()) wrong += " argc/argv;";
        if (expected.result && result) {
            const std::string fields = DifferingFields(options, expected);
            if (!fields.empty()) wrong += " fields" + fields + ";";
        }
        if (!wrong.empty()) {
            ++disagreements;
            report.Problem("vector " + std::to_string(index) + " " + DescribeVector(arguments) + ":" + wrong);
        }
    }
    return report;
}

// ---- the nested command line ------------------------------------------------

namespace {

std::vector<std::wstring> SplitLikeThePlatform(const std::wstring& commandLine)
{
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (split == nullptr) return arguments;
    for (int index = 0; index < count; ++index) arguments.push_back(split[index]);
    LocalFree(split);
    return arguments;
}

std::wstring OwnModulePath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Arguments as the supervisor holds them after parsing.
struct SupervisorArguments {
    std::vector<std::wstring> storage;
    std::vector<wchar_t*> argv;
    ProgramOptions options;

    explicit SupervisorArguments(const std::vector<std::wstring>& arguments)
    {
        storage.push_back(L"quorvane.exe");
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        for (std::wstring& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        options.argc = static_cast<int>(storage.size());
        options.argv = argv.data();
    }
};

const wchar_t kShutdownEventOption[] = L"--shutdownevent=0000007C";

// What reaches the builder: arguments that the parser accepted, each "--",
// an option's name, "=" and any value. Also an argument with no "=" at all,
// which the builder quotes whole, and one that is all value.
std::wstring RandomNestedArgument(Randomness& random, const TextShape& shape)
{
    const std::uint32_t form = random.Below(100);
    std::wstring value = RandomText(random, shape);
    if (form < 90) return L"--" + std::wstring(random.Pick(kRules).name) + L"=" + value;
    if (form < 95) {
        value.erase(std::remove(value.begin(), value.end(), L'='), value.end());
        return L"--" + value;
    }
    return L"=" + value;
}

}  // namespace

SectionReport CheckNestedRoundTrip(std::uint32_t seed, int vectors)
{
    SectionReport report("nested command line round trip");
    long long& done = report.Measure("argument vectors");
    long long& values = report.Measure("values");
    long long& wrong = report.Count("values that do not come back byte for byte");
    long long& exceptions = report.Count("exceptions out of the builder");
    Randomness random(seed);
    const std::wstring self = OwnModulePath();
    for (int index = 0; index < vectors; ++index) {
        std::vector<std::wstring> arguments;
        for (std::uint32_t count = random.Below(8); count > 0; --count) {
            arguments.push_back(RandomNestedArgument(random, TextShape{}));
        }
        SupervisorArguments supervisor(arguments);
        std::wstring line;
        try {
            line = BuildNestedCommandLine(supervisor.options) + L" " + kShutdownEventOption;
        } catch (...) {
            ++exceptions;
            report.Problem("vector " + std::to_string(index) + ": an exception escaped");
            continue;
        }
        ++done;
        values += static_cast<long long>(arguments.size());
        const std::vector<std::wstring> split = SplitLikeThePlatform(line);
        std::vector<std::wstring> expected = {self};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        expected.push_back(kShutdownEventOption);
        if (split == expected) continue;
        long long differing = 0;
        for (std::size_t at = 0; at < arguments.size(); ++at) {
            if (at + 1 >= split.size() || split[at + 1] != arguments[at]) ++differing;
        }
        wrong += std::max<long long>(differing, 1);
        report.Problem("vector " + std::to_string(index) + " " + DescribeVector(arguments) + " came back as " +
                       DescribeVector(split) + " from " + Printable(line));
    }
    return report;
}

SectionReport CheckRealNestedExecutive(std::uint32_t seed, int samples)
{
    SectionReport report("nested command line through a real nested executive");
    long long& done = report.Measure("nested executives started");
    long long& values = report.Measure("values");
    long long& wrong = report.Count("values that do not come back byte for byte");
    Randomness random(seed);
    const std::wstring self = L"\"" + OwnModulePath() + L"\"";
    const wchar_t* const booleans[] = {L"closeonmatch", L"searchall", L"defer", L"verbose"};
    for (int sample = 0; sample < samples; ++sample) {
        // Boolean options with values that are no boolean word: the nested
        // executive rejects each and writes it back in its complaint, and runs
        // nothing. Text that UTF-8 cannot carry is left out.
        std::vector<std::wstring> arguments;
        std::wstring complaints;
        for (std::uint32_t count = 1 + random.Below(6); count > 0; --count) {
            std::wstring value;
            do {
                value = RandomText(random, TextShape{false, 40});
            } while (value.size() > 1500 || value == L"true" || value == L"false" || value == L"on" ||
                     value == L"off" || value == L"yes" || value == L"no" || value == L"1" || value == L"0");
            const std::wstring name = random.Pick(booleans);
            arguments.push_back(L"--" + name + L"=" + value);
            complaints += L"Invalid option value for " + name + L": " + value + L"\n";
        }
        SupervisorArguments supervisor(arguments);
        std::wstring line = BuildNestedCommandLine(supervisor.options) + L" " + kShutdownEventOption;
        // The supervisor's line names its own module first; this one names the tool.
        if (line.compare(0, self.size(), self) != 0) {
            ++wrong;
            report.Problem("the line does not start with the module path: " + Printable(line));
            continue;
        }
        line = L"\"" + ToolPath() + L"\"" + line.substr(self.size());
        ++done;
        values += static_cast<long long>(arguments.size());
        ProcessResult result = RunCommand(line, kEventWaitMs);
        const std::string expected = AsRedirected(complaints);
        if (result.exitCode == 2 && result.standardError == expected && result.standardOutput.empty()) continue;
        long long differing = 0;
        for (const std::wstring& argument : arguments) {
            const std::size_t equals = argument.find(L'=');
            const std::wstring message = L"Invalid option value for " + argument.substr(2, equals - 2) + L": " +
                                         argument.substr(equals + 1) + L"\n";
            if (result.standardError.find(AsRedirected(message)) == std::string::npos) ++differing;
        }
        wrong += std::max<long long>(differing, 1);
        report.Problem("sample " + std::to_string(sample) + " " + DescribeVector(arguments) + ": exit " +
                       std::to_string(result.exitCode) + ", stderr \"" + Printable(Utf8ToWide(result.standardError)) +
                       "\"");
    }
    return report;
}

// ---- values as large as a command line carries, through the real tool ------

namespace {

std::wstring Repeated(const std::wstring& piece, int times)
{
    std::wstring text;
    for (int index = 0; index < times; ++index) text += piece;
    return text;
}

// A regex value of up to about 32,000 characters: deep nesting, long runs of
// alternatives or repeats, balanced or not.
// A regex value that, with its option name, stays within a command line's
// 32,767 characters: deep nesting, long runs of alternatives or repeats,
// balanced or not.
std::wstring RandomHugePattern(Randomness& random)
{
    const int depth = 1000 + static_cast<int>(random.Below(14000));  // up to 30,000 characters of nesting
    const std::wstring core = RandomPattern(random).substr(0, 200);
    switch (random.Below(4)) {
    case 0: return std::wstring(depth, L'(') + core + std::wstring(depth, L')');
    case 1: return std::wstring(depth, L'(') + core + std::wstring(depth - 1 - random.Below(3), L')');
    case 2: return Repeated(L"(?:a|", depth / 3) + core + std::wstring(depth / 3, L')');
    default: return Repeated(random.Percent(50) ? L"a|" : L"a*", depth) + core;
    }
}

constexpr std::size_t kCommandLineRoom = 32000;  // what the arguments may take of a command line

// What the tool must do with these arguments and no program: the complaints
// and 2, or the no-program message and 3.
struct ToolExpectation {
    DWORD exitCode;
    std::string standardError;
};

ToolExpectation ExpectedOfTool(const std::vector<std::wstring>& arguments)
{
    const ExpectedParse expected = ApplyRules(arguments);
    if (!expected.result) return {2, AsRedirected(expected.complaints)};
    return {3, AsRedirected(expected.complaints + L"No program specified via --program.  Nothing to do!\n")};
}

}  // namespace

SectionReport CheckHugeValuesThroughTheTool(std::uint32_t seed, int samples)
{
    SectionReport report("bad command lines through the tool");
    long long& runs = report.Measure("tool runs with values as large as a command line carries");
    long long& crashes = report.Count("crashes of the tool");
    long long& disagreements = report.Count("tool results that disagree with the rules");
    Randomness random(seed);
    std::vector<std::vector<std::wstring>> vectors = {
        {L"--regex=" + std::wstring(12000, L'(') + L"a" + std::wstring(12000, L')')},
        {L"--regex=" + std::wstring(12000, L'(') + L"a"},
        {L"--regex=" + Repeated(L"a|", 16000) + L"a"},
        {L"--timeout=" + std::wstring(30000, L'9')},
        {L"--x=" + std::wstring(30000, L' ') + L"5", L"--verbose=" + std::wstring(1000, L'\\')},
        // Handle values just past a pointer's width, and far past it.
        {L"--shutdownevent=10000000000000000"},
        {L"--shutdownevent=-" + std::wstring(40, L'F')},
    };
    for (int sample = 0; sample < samples; ++sample) {
        std::vector<std::wstring> arguments = {L"--regex=" + RandomHugePattern(random)};
        if (random.Percent(30)) {
            // Never a program to run, nor the help listing: the rules here
            // are those of the parser.
            const std::wstring other = RandomArgument(random);
            if (other.rfind(L"--program=", 0) != 0 && other.rfind(L"--help", 0) != 0 &&
                arguments[0].size() + other.size() + 4 < kCommandLineRoom) {
                arguments.push_back(other);
            }
        }
        vectors.push_back(arguments);
    }
    for (const std::vector<std::wstring>& arguments : vectors) {
        const ToolExpectation expected = ExpectedOfTool(arguments);
        const ProcessResult result = RunProgram(ToolPath(), arguments, 60000);
        ++runs;
        if (result.exitCode == expected.exitCode && result.standardError == expected.standardError &&
            result.standardOutput.empty()) {
            continue;
        }
        // Under Wine a crashed tool ends with 0 and writes nothing of its own
        // (Windows gives the exception code, 0xC00000FD for a stack overflow).
        const bool crashed = result.timedOut || result.exitCode > 8 ||
                             (result.standardError.empty() && result.standardOutput.empty());
        ++(crashed ? crashes : disagreements);
        report.Problem(std::string(crashed ? "crash" : "disagreement") + " on " + DescribeVector(arguments) +
                       ": exit code " + std::to_string(result.exitCode) + " instead of " +
                       std::to_string(expected.exitCode) + ", stderr" +
                       FirstDifference(result.standardError, expected.standardError));
    }

    // A pattern that deep, accepted, then watches the titles of a whole run.
    const std::wstring deep = std::wstring(12000, L'(') + L"b" + std::wstring(12000, L')') + L"$";
    std::vector<std::wstring> options =
        FixtureOptions(FixturePath(), {L"window=" + UniqueRunName(L"Deep pattern"), L"exit-after=1500:0"});
    for (const wchar_t* option : {L"--frequency=1", L"--timeout=60", L"--verbose=1"}) options.push_back(option);
    options.push_back(L"--regex=" + deep);
    const ProcessResult result = RunProgram(ToolPath(), options, 90000);
    ++runs;
    const Leftovers left = EndLeftovers(TreeProcessIds(result.standardError), Now(), kEventWaitMs);
    if (result.exitCode != 7 || !LogEndsWithReturnCode(result.standardError, 7) || left.count != 0) {
        const bool crashed = result.exitCode > 8 || result.standardError.empty();
        ++(crashed ? crashes : disagreements);
        report.Problem("a run watching titles with a pattern nested 12000 deep: exit code " +
                       std::to_string(result.exitCode) + ", " + std::to_string(left.count) + " left running");
    }
    return report;
}
