#include "options/parse_command_line.h"

#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "options/interpreter_command.h"
#include "options/option_table.h"
#include "options/option_values.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Seconds are multiplied by 1000 into 32 bits later; anything larger would
// wrap into a short, wrong period.
constexpr std::uint64_t kMaxSeconds = 0xFFFFFFFFull / 1000;

// Reads a whole decimal number no larger than `maximum` into `field`.
bool ReadNumber(const std::wstring& value, std::uint32_t& field, std::uint64_t maximum, bool signAllowed)
{
    if (!IsWholeDecimal(value, signAllowed)) return false;
    std::uint64_t number = 0;
    if (!ReadStreamValue(value, number, StreamRadix::Decimal, 0xFFFFFFFFull)) return false;
    if (number > maximum) return false;
    field = static_cast<std::uint32_t>(number);
    return true;
}

// Whether a name ends in `extension` (".json"), letters compared without case.
bool EndsWithExtension(const std::wstring& name, const wchar_t* extension)
{
    const std::wstring wanted = extension;
    if (name.size() <= wanted.size()) return false;
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        wchar_t c = name[name.size() - wanted.size() + index];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != wanted[index]) return false;
    }
    return true;
}

// Sets the row's field from the value; false when the value is rejected,
// with `why` the line that says what the option takes or what is wrong (or
// empty).
bool ApplyValue(ProgramOptions& options, const OptionField& field, const std::wstring& value,
                PatternCheck patternFault, std::wstring& why)
{
    why = field.valueForm != nullptr ? field.valueForm : L"";
    switch (field.kind) {
    case OptionKind::Switch:
        options.*field.flag = true;
        return true;
    case OptionKind::Text:
        options.*field.text = value;
        return true;
    case OptionKind::Pattern:
        options.*field.text = value;
        why = patternFault(value);
        return why.empty();
    case OptionKind::Boolean:
        return ReadBoolValue(value, options.*field.flag);
    case OptionKind::Number:
        return ReadNumber(value, options.*field.number, 0xFFFFFFFFull, true);
    case OptionKind::Seconds:
        return ReadNumber(value, options.*field.number, kMaxSeconds, false);
    case OptionKind::Report:
        if (!EndsWithExtension(value, L".json") && !EndsWithExtension(value, L".xml")) return false;
        options.*field.text = value;
        return true;
    case OptionKind::Handle: {
        std::uint64_t number = 0;
        if (!ReadStreamValue(value, number, StreamRadix::Hexadecimal, UINTPTR_MAX)) return false;
        options.*field.handle = static_cast<std::uintptr_t>(number);
        return true;
    }
    }
    return false;
}

// The name an unknown argument may have meant: what stands between its
// leading dashes or slashes and its first "=".
std::wstring MeantName(const std::wstring& argument)
{
    const std::size_t start = argument.find_first_not_of(L"-/");
    if (start == std::wstring::npos) return {};
    const std::size_t equals = argument.find(L'=', start);
    return argument.substr(start, equals == std::wstring::npos ? std::wstring::npos : equals - start);
}

wchar_t AsciiLower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The edits (insertions, deletions, replacements) that make one text the
// other, letters compared without case.
std::size_t EditDistance(const std::wstring& from, const std::wstring& to)
{
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t replaced = diagonal + (AsciiLower(from[i - 1]) == AsciiLower(to[j - 1]) ? 0 : 1);
            row[j] = std::min({replaced, above + 1, row[j - 1] + 1});
            diagonal = above;
        }
    }
    return row[to.size()];
}

// The option an unknown argument most likely meant: the one whose name is
// nearest, when no other is as near and the edits are few (at most two, and
// fewer than half the name's letters). Null when none is.
const OptionSpec* CloseOption(const std::wstring& argument)
{
    const std::wstring meant = MeantName(argument);
    const OptionSpec* closest = nullptr;
    std::size_t closestDistance = 0;
    bool tied = false;
    for (const OptionSpec& option : OptionTable) {
        const std::size_t distance = EditDistance(meant, option.name);
        if (closest == nullptr || distance < closestDistance) {
            closest = &option;
            closestDistance = distance;
            tied = false;
        } else if (distance == closestDistance) {
            tied = true;
        }
    }
    if (closest == nullptr || tied || closestDistance > 2 || closestDistance * 2 >= meant.size()) return nullptr;
    return closest;
}

// A known option given without its "=" and value: the argument is the bare
// "--name" of an option that takes one.
const OptionSpec* OptionWithoutValue(const std::wstring& argument)
{
    for (const OptionSpec& option : OptionTable) {
        if (option.field.kind != OptionKind::Switch && argument == std::wstring(L"--") + option.name) return &option;
    }
    return nullptr;
}

void ComplainUnknown(const std::wstring& argument)
{
    if (const OptionSpec* option = OptionWithoutValue(argument)) {
        PrintText(StandardStream::Error, L"--%ls needs a value: --%ls=VALUE\n", option->name, option->name);
        return;
    }
    PrintText(StandardStream::Error, L"Unknown command line argument: %ls\n", argument.c_str());
    if (const OptionSpec* option = CloseOption(argument)) {
        PrintText(StandardStream::Error, L"did you mean --%ls? see --help\n", option->name);
    } else {
        PrintText(StandardStream::Error, L"see --help\n");
    }
}

// "--name=", or "--name" for a switch, which takes no value.
std::wstring PrefixOf(const OptionSpec& option)
{
    std::wstring prefix = L"--";
    prefix += option.name;
    if (option.field.kind != OptionKind::Switch) prefix += L"=";
    return prefix;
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

bool ParseCommandLine(ProgramOptions& options, int argc, wchar_t** argv, PatternCheck patternFault)
{
    options.argc = argc;
    options.argv = argv;
    options.help = argc < 2;
    bool result = true;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        bool matched = false;
        for (const OptionSpec& option : OptionTable) {
            const std::wstring prefix = PrefixOf(option);
            if (argument.compare(0, prefix.size(), prefix) != 0) continue;
            matched = true;
            const std::wstring value = argument.substr(prefix.size());
            const UncarriedCheck uncarriedCheck = option.field.uncarried;
            if (const wchar_t* uncarried = uncarriedCheck != nullptr ? uncarriedCheck(value) : nullptr) {
                PrintText(StandardStream::Error, L"Invalid option value for %ls: %ls (%ls)\n", option.name,
                          value.c_str(), uncarried);
                result = false;
            } else if (std::wstring why; !ApplyValue(options, option.field, value, patternFault, why)) {
                PrintText(StandardStream::Error, L"Invalid option value for %ls: %ls\n", option.name, value.c_str());
                if (!why.empty()) WriteText(StandardStream::Error, why + L"\n");
                result = false;
            }
            break;
        }
        if (!matched) {
            ComplainUnknown(argument);
            result = false;
        }
    }
    if (result && !CommandFitsInterpreter(options)) result = false;
    VerboseLog(L"Done processing command line args for %ls", GetCommandLineW());
    return result;
}
