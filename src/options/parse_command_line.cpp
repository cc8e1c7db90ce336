#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "options/interpreter_command.h"
#include "options/program_options.h"

#include <cwctype>
#include <new>

namespace {

// Seconds are multiplied by 1000 into 32 bits later; anything larger would
// wrap into a short, wrong period.
constexpr std::uint64_t kMaxSeconds = 0xFFFFFFFFull / 1000;

enum class ValueKind { Switch, Text, Boolean, Number, Handle };

ValueKind KindOf(int option)
{
    switch (option) {
    case OptionHelp: return ValueKind::Switch;
    case OptionProgram:
    case OptionArgs:
    case OptionRegex:
    case OptionRegexSnapshot:
    case OptionTimeoutSnapshot:
    case OptionCrashSnapshot: return ValueKind::Text;
    case OptionCloseOnMatch:
    case OptionSearchAll:
    case OptionDefer:
    case OptionVerbose: return ValueKind::Boolean;
    case OptionShutdownEvent: return ValueKind::Handle;
    default: return ValueKind::Number;
    }
}

std::wstring* TextField(ProgramOptions& options, int option)
{
    switch (option) {
    case OptionProgram: return &options.program;
    case OptionArgs: return &options.args;
    case OptionRegex: return &options.regex;
    case OptionRegexSnapshot: return &options.regexsnapshot;
    case OptionTimeoutSnapshot: return &options.timeoutsnapshot;
    case OptionCrashSnapshot: return &options.crashsnapshot;
    default: return nullptr;
    }
}

bool* BooleanField(ProgramOptions& options, int option)
{
    switch (option) {
    case OptionCloseOnMatch: return &options.closeonmatch;
    case OptionSearchAll: return &options.searchall;
    case OptionDefer: return &options.defer;
    case OptionVerbose: return &options.verbose;
    default: return nullptr;
    }
}

std::uint32_t* NumberField(ProgramOptions& options, int option)
{
    switch (option) {
    case OptionFrequency: return &options.frequency;
    case OptionTimeout: return &options.timeout;
    case OptionX: return &options.x;
    case OptionY: return &options.y;
    case OptionWidth: return &options.width;
    case OptionHeight: return &options.height;
    default: return nullptr;
    }
}

std::uint64_t NumberMaximum(int option)
{
    return option == OptionTimeout || option == OptionFrequency ? kMaxSeconds : 0xFFFFFFFFull;
}

struct RegexCompilation {
    const std::wstring& pattern;
    std::wregex& compiled;
    bool accepted;
};

DWORD WINAPI CompileRegexThread(void* parameter)
{
    RegexCompilation& job = *static_cast<RegexCompilation*>(parameter);
    // The standard library reports a bad pattern by throwing; it must not
    // escape the parser.
    try {
        job.compiled.assign(job.pattern, std::regex_constants::ECMAScript);
        job.accepted = true;
    } catch (const std::regex_error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

// Compiled on a thread of its own with a large stack: a deeply nested
// pattern fits in any command line and recurses once per level.
bool CompileRegex(const std::wstring& pattern, std::wregex& compiled)
{
    if (pattern.empty()) {
        compiled = std::wregex();
        return true;
    }
    RegexCompilation job{pattern, compiled, false};
    HANDLE thread = CreateThread(nullptr, kRegexThreadStackBytes, CompileRegexThread, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    CheckWin32(L"CreateThread", thread != nullptr, __LINE__);
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0, __LINE__);
    CloseHandle(thread);
    return job.accepted;
}

// Applies the value of one matched option; false when the value is rejected.
bool ApplyValue(ProgramOptions& options, int option, const std::wstring& value)
{
    switch (KindOf(option)) {
    case ValueKind::Switch:
        options.help = true;
        return true;
    case ValueKind::Text:
        *TextField(options, option) = value;
        if (option == OptionRegex) return CompileRegex(value, options.compiledRegex);
        return true;
    case ValueKind::Boolean:
        return ReadBoolValue(value, *BooleanField(options, option));
    case ValueKind::Number: {
        std::uint64_t number = 0;
        if (!ReadStreamValue(value, number, StreamRadix::Decimal, 0xFFFFFFFFull)) return false;
        if (number > NumberMaximum(option)) return false;
        *NumberField(options, option) = static_cast<std::uint32_t>(number);
        return true;
    }
    case ValueKind::Handle: {
        std::uint64_t number = 0;
        if (!ReadStreamValue(value, number, StreamRadix::Hexadecimal, UINTPTR_MAX)) return false;
        options.shutdownevent = static_cast<std::uintptr_t>(number);
        return true;
    }
    }
    return false;
}

std::wstring PrefixOf(int option)
{
    std::wstring prefix = L"--";
    prefix += OptionTable[option].name;
    if (option != OptionHelp) prefix += L"=";
    return prefix;
}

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

// A program or args value that the interpreter's command cannot carry.
const wchar_t* UncarriedCharacter(int option, const std::wstring& value)
{
    if (option == OptionProgram) return UncarriedProgramCharacter(value);
    if (option == OptionArgs) return UncarriedArgsCharacter(value);
    return nullptr;
}

// The interpreter refuses a longer command; false after the complaint.
bool CommandFitsInterpreter(const ProgramOptions& options)
{
    if (options.program.empty()) return true;
    const std::size_t length = BuildInterpreterCommand(options.program, options.args).size();
    if (length <= kInterpreterCommandLimit) return true;
    const bool blameArgs = !options.args.empty();
    PrintText(StandardStream::Error,
              L"Invalid option value for %ls: %ls (the interpreter's command would have %u characters, more than its "
              L"%u)\n",
              blameArgs ? L"args" : L"program", blameArgs ? options.args.c_str() : options.program.c_str(),
              static_cast<unsigned>(length), static_cast<unsigned>(kInterpreterCommandLimit));
    return false;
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

bool ReadStreamValue(const std::wstring& value, std::uint64_t& target, StreamRadix radix,
                     std::uint64_t fieldMask)
{
    std::size_t at = 0;
    while (at < value.size() && IsClassicSpace(value[at])) ++at;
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
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
    if (!anyDigit) return false;
    // A minus sign negates within the field's width, as the stream does.
    target = negative ? ((~magnitude + 1) & fieldMask) : magnitude;
    return true;
}

bool ParseCommandLine(ProgramOptions& options, int argc, wchar_t** argv)
{
    options.argc = argc;
    options.argv = argv;
    options.help = argc < 2;
    bool result = true;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        bool matched = false;
        for (int option = 0; option < OptionCount; ++option) {
            const std::wstring prefix = PrefixOf(option);
            if (argument.compare(0, prefix.size(), prefix) != 0) continue;
            matched = true;
            const std::wstring value = argument.substr(prefix.size());
            if (const wchar_t* uncarried = UncarriedCharacter(option, value)) {
                PrintText(StandardStream::Error, L"Invalid option value for %ls: %ls (%ls)\n", OptionTable[option].name,
                          value.c_str(), uncarried);
                result = false;
            } else if (!ApplyValue(options, option, value)) {
                PrintText(StandardStream::Error, L"Invalid option value for %ls: %ls\n", OptionTable[option].name,
                          value.c_str());
                result = false;
            }
            break;
        }
        if (!matched) {
            PrintText(StandardStream::Error, L"Unknown command line argument: %ls\n", argument.c_str());
            result = false;
        }
    }
    if (result && !CommandFitsInterpreter(options)) result = false;
    VerboseLog(L"Done processing command line args for %ls", GetCommandLineW());
    return result;
}
