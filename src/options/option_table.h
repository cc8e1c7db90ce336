#pragma once
// The option table: one row per option, in the fixed order in which the
// parser tries them and the help listing prints them. Each row says which
// field of the settings record its value sets and how that value is read, so
// an option is one field and one row.

#include "options/program_options.h"

#include <cstdint>
#include <span>
#include <string>

enum class OptionKind {
    Switch,   // `--name` alone: sets its flag
    Text,     // any text
    Pattern,  // text that must compile as the title pattern
    Boolean,  // on/true/yes/1 or off/false/no/0
    Number,   // a 32-bit decimal number, with an optional sign: its bits are kept
    Seconds,  // digits only, a number that still fits in 32 bits once multiplied by 1000
    Handle,   // a hexadecimal handle value
    Report,   // a file name that ends in .json or .xml, in any letter case
};

// Why a value that its kind accepts cannot reach the target exactly, or null
// when it can; the text reads as the end of the parser's complaint.
using UncarriedCheck = const wchar_t* (*)(const std::wstring& value);

// The field a row sets: one member pointer for its kind, the others null.
struct OptionField {
    OptionKind kind;
    bool ProgramOptions::*flag = nullptr;
    std::wstring ProgramOptions::*text = nullptr;
    std::uint32_t ProgramOptions::*number = nullptr;
    std::uintptr_t ProgramOptions::*handle = nullptr;
    UncarriedCheck uncarried = nullptr;
    // For a boolean or a number: the line after a rejection that says what
    // the option takes, beginning with its name.
    const wchar_t* valueForm = nullptr;
};

struct OptionSpec {
    const wchar_t* name;
    OptionField field;
    const wchar_t* description;
};

constexpr OptionField SwitchField(bool ProgramOptions::*flag) { return {OptionKind::Switch, flag}; }
constexpr OptionField BooleanField(bool ProgramOptions::*flag, const wchar_t* valueForm)
{
    return {OptionKind::Boolean, flag, nullptr, nullptr, nullptr, nullptr, valueForm};
}
constexpr OptionField TextField(std::wstring ProgramOptions::*text, UncarriedCheck uncarried = nullptr)
{
    return {OptionKind::Text, nullptr, text, nullptr, nullptr, uncarried};
}
constexpr OptionField PatternField(std::wstring ProgramOptions::*text)
{
    return {OptionKind::Pattern, nullptr, text};
}
constexpr OptionField NumberField(std::uint32_t ProgramOptions::*number, const wchar_t* valueForm)
{
    return {OptionKind::Number, nullptr, nullptr, number, nullptr, nullptr, valueForm};
}
constexpr OptionField SecondsField(std::uint32_t ProgramOptions::*number, const wchar_t* valueForm)
{
    return {OptionKind::Seconds, nullptr, nullptr, number, nullptr, nullptr, valueForm};
}
constexpr OptionField ReportField(std::wstring ProgramOptions::*text, const wchar_t* valueForm)
{
    return {OptionKind::Report, nullptr, text, nullptr, nullptr, nullptr, valueForm};
}
constexpr OptionField HandleField(std::uintptr_t ProgramOptions::*handle)
{
    return {OptionKind::Handle, nullptr, nullptr, nullptr, handle};
}

extern const std::span<const OptionSpec> OptionTable;
