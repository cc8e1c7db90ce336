#pragma once
// The parser's acceptance rules, stated on their own, apart from the product's
// code: the oracle that the parser property judges the parser by.
//
// An argument is "--help" followed by anything (help turns on), or "--",
// one of the names below, "=" and a value (the rest of the argument, which may
// hold more "="). Nothing else is accepted: "Unknown command line argument: "
// and the argument, then "did you mean --NAME? see --help" when one name (help
// too) is nearest to what stands between the argument's leading dashes or
// slashes and its "=" (no other as near; at most two edits, letters without
// case, and fewer than half its length), else "see --help"; but a bare
// "--NAME" of an option below gives "--NAME needs a value: --NAME=VALUE"
// alone. A value is read by its option's kind; a value that is not accepted
// gives "Invalid option value for NAME: VALUE" and changes nothing, and for a
// boolean or a number a line that says what the option takes.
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
// - number (frequency, timeout, x, y, width, height): the six ASCII
//   white-space characters around at least one ASCII digit and nothing else,
//   but one optional sign before the digits of x, y, width and height; the
//   magnitude must fit 32 bits; a minus sign takes the magnitude's complement
//   modulo 2^32. frequency and timeout, being seconds that are multiplied by
//   1000 into 32 bits, must not exceed 4294967. A rejected number's complaint
//   is followed by a line that says what the option takes.
// - handle (shutdownevent): the same in a field as wide as a pointer, with
//   hexadecimal digits of either case, after an optional 0x or 0X (a prefix
//   with no digit after it is no number, as the stream reads it).

#include <cstdint>
#include <string>
#include <vector>

enum class Kind { Text, Boolean, Number, Seconds, Handle, Report };

struct OptionRule {
    const wchar_t* name;
    Kind kind;
    // A number's rejection is followed by this line, which says what it takes.
    const wchar_t* form = nullptr;
};

inline constexpr OptionRule kRules[] = {
    {L"program", Kind::Text},
    {L"args", Kind::Text},
    {L"regex", Kind::Text},
    {L"frequency", Kind::Seconds,
     L"frequency takes a whole number of seconds up to 4294967, 0 to scan without a pause"},
    {L"regexsnapshot", Kind::Text},
    {L"closeonmatch", Kind::Boolean, L"closeonmatch takes on, true, yes or 1, or off, false, no or 0"},
    {L"searchall", Kind::Boolean, L"searchall takes on, true, yes or 1, or off, false, no or 0"},
    {L"timeout", Kind::Seconds, L"timeout takes a whole number of seconds up to 4294967, 0 for none"},
    {L"timeoutsnapshot", Kind::Text},
    {L"crashsnapshot", Kind::Text},
    {L"defer", Kind::Boolean, L"defer takes on, true, yes or 1, or off, false, no or 0"},
    {L"x", Kind::Number, L"x takes a whole number of pixels, negative left of the screen"},
    {L"y", Kind::Number, L"y takes a whole number of pixels, negative above the screen"},
    {L"width", Kind::Number, L"width takes a whole number of pixels"},
    {L"height", Kind::Number, L"height takes a whole number of pixels"},
    {L"verbose", Kind::Boolean, L"verbose takes on, true, yes or 1, or off, false, no or 0"},
    {L"handledfaults", Kind::Boolean, L"handledfaults takes on, true, yes or 1, or off, false, no or 0"},
    {L"crashdump", Kind::Text},
    {L"report", Kind::Report, L"report takes a file name ending in .json (a JSON report) or .xml (a JUnit report)"},
    {L"shutdownevent", Kind::Handle},
};

// The rule of the option with this name, or null.
const OptionRule* RuleNamed(const std::wstring& name);

struct ExpectedParse {
    bool result = true;
    std::wstring complaints;  // what stderr must hold, as wide text
    // The settings, meaningful when the result is true.
    bool help = false, version = false, verbose = false, closeonmatch = false, searchall = false, defer = false;
    bool handledfaults = true;
    std::wstring program, args, regex, regexsnapshot, timeoutsnapshot, crashsnapshot, crashdump, report;
    std::uint32_t frequency = 3, timeout = 0;
    std::uint32_t x = 0x80000000u, y = 0x80000000u, width = 0x80000000u, height = 0x80000000u;
    std::uint64_t shutdownevent = 0;
};

// What the parser must do with these arguments (argv[0] left out).
ExpectedParse ApplyRules(const std::vector<std::wstring>& arguments);
