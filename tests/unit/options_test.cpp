// The option parser in-process: argument vectors against the settings and the
// result they give. The exact complaint texts on stderr are checked through
// options_probe in the cli tests.

#include <doctest.h>

#include "caller_checks.h"
#include "options/option_values.h"
#include "options/parse_command_line.h"
#include "options/program_options.h"
#include "titles/title_pattern.h"
#include "test_support.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <functional>
#include <locale>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parser prints its complaints; keep them out of the test program's own
// output while a case runs, whether they go through the C runtime's stream or
// straight to the standard error handle.
class QuietStandardError {
public:
    // Turns both routes to standard error to NUL: descriptor 2 for the C runtime's stream and the
    // standard handle for direct writes. What was there before is kept in the members until the
    // destructor runs, so the quiet lasts just as long as the object.
    QuietStandardError()
    {
        // Text already buffered goes out to the old target first; otherwise it would be flushed
        // into NUL later and be lost.
        fflush(stderr);
        savedHandle_ = GetStdHandle(STD_ERROR_HANDLE);
        // A second descriptor for the old target. The _dup2 below closes descriptor 2 as it was,
        // so without this copy there would be nothing to restore it from.
        savedDescriptor_ = _dup(2);
        int nul = _open("NUL", _O_WRONLY);
        _dup2(nul, 2);
        _close(nul);
        // A handle of its own for code that asks GetStdHandle and writes without the C runtime. It
        // stays open as long as it is the standard error handle.
        nulHandle_ = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr);
        SetStdHandle(STD_ERROR_HANDLE, nulHandle_);
    }
    // Undoes the constructor. Anything the parse left in the stream's buffer is flushed while
    // descriptor 2 still leads to NUL, so that it does not appear once the old target is back.
    ~QuietStandardError()
    {
        fflush(stderr);
        _dup2(savedDescriptor_, 2);
        _close(savedDescriptor_);
        SetStdHandle(STD_ERROR_HANDLE, savedHandle_);
        CloseHandle(nulHandle_);
    }
    // A copy would restore and close the same descriptor and handles a second time in its
    // destructor.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    HANDLE savedHandle_ = nullptr;
    HANDLE nulHandle_ = nullptr;
    int savedDescriptor_ = -1;
};

// One parse as the entry point does it: the record published through the
// settings pointer, argv[0] naming the program.
struct ParsedCommandLine {
    // Owns the characters that argv points at. It must not grow or change after argv is filled,
    // since moved strings would leave the pointers behind.
    std::vector<std::wstring> storage;
    std::vector<wchar_t*> argv;
    ProgramOptions options;
    bool result = false;

    // Does the whole parse in the constructor: build the argument array, publish the record, run
    // the parser with its complaints silenced, and put the old settings pointer back. Tests then
    // read result and options from the finished object.
    explicit ParsedCommandLine(const std::vector<std::wstring>& arguments)
    {
        storage.push_back(L"quorvane.exe");
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        // Done in a separate pass once storage is complete. Short strings keep their characters
        // inside the string object, so a pointer taken while the vector was still growing could go
        // stale.
        for (std::wstring& argument : storage) argv.push_back(argument.data());
        // A null ends the array as in the runtime's argv; the count given to the parser is
        // storage.size() and leaves it out.
        argv.push_back(nullptr);
        const ProgramOptions* previous = Settings;
        Settings = &options;
        {
            // The inner block ends the silence right after the parse, so failed checks in the
            // tests can still print.
            QuietStandardError quiet;
            result = ParseCommandLine(options, static_cast<int>(storage.size()), argv.data(), TitlePatternFault);
        }
        // Settings is a global pointer. Left alone, it would point into this object after the
        // object is gone.
        Settings = previous;
    }
};

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// Every setting of the record, field by field.
void CheckSameSettings(const ProgramOptions& actual, const ProgramOptions& expected, Caller caller = Caller::current())
{
    // argc and argv are left out because an expected record made from defaults has none; the table
    // test compares them on its own. Paths, patterns and other text are compared as UTF-8.
    CHECK_EQ_AT(caller, actual.help, expected.help);
    CHECK_EQ_AT(caller, Utf8(actual.regex), Utf8(expected.regex));
    CHECK_EQ_AT(caller, actual.verbose, expected.verbose);
    CHECK_EQ_AT(caller, actual.frequency, expected.frequency);
    CHECK_EQ_AT(caller, actual.timeout, expected.timeout);
    CHECK_EQ_AT(caller, Utf8(actual.crashsnapshot), Utf8(expected.crashsnapshot));
    CHECK_EQ_AT(caller, Utf8(actual.regexsnapshot), Utf8(expected.regexsnapshot));
    CHECK_EQ_AT(caller, Utf8(actual.timeoutsnapshot), Utf8(expected.timeoutsnapshot));
    CHECK_EQ_AT(caller, Utf8(actual.program), Utf8(expected.program));
    CHECK_EQ_AT(caller, Utf8(actual.args), Utf8(expected.args));
    CHECK_EQ_AT(caller, actual.defer, expected.defer);
    CHECK_EQ_AT(caller, actual.x, expected.x);
    CHECK_EQ_AT(caller, actual.y, expected.y);
    CHECK_EQ_AT(caller, actual.width, expected.width);
    CHECK_EQ_AT(caller, actual.height, expected.height);
    CHECK_EQ_AT(caller, actual.searchall, expected.searchall);
    CHECK_EQ_AT(caller, actual.closeonmatch, expected.closeonmatch);
    CHECK_EQ_AT(caller, actual.shutdownevent, expected.shutdownevent);
}

using Expectation = std::function<void(ProgramOptions&)>;

// One row: the arguments after the program name, the parser's return value, and the change that
// turns a default record into the expected one.
struct ParseCase {
    const char* name;
    std::vector<std::wstring> arguments;
    // One refused argument makes this false, even when the others were taken, so a row can be
    // false and still expect changed settings.
    bool result;
    // Applied to a record with the defaults: what parsing must have changed.
    // Rejected and unknown arguments change nothing.
    Expectation expect;
};

// Expects a record equal to the defaults. It serves refused arguments and also values that were
// set and then set back, such as a regex cleared by an empty one. It must stand before the table:
// both are initialized at run time in the order written, and the rows copy it.
const Expectation kNothingChanged = [](ProgramOptions&) {};

// Rows do not affect one another, as each is parsed into a new record. The limits on seconds come
// from milliseconds in 32 bits: 4294967 seconds are 4294967000 ms, which fits, while 4294968 would
// be 4294968000 and wrap to 704. Placement values may carry a sign and use all 32 bits, with
// 2147483648 meaning that none was given.
const std::vector<ParseCase> kParseCases = {
    // Values that no interpreter command carries to the target exactly.
    {"program values no command can carry",
     {L"--program=ok.exe", L"--program=a\"b.exe", L"--program=C:\\50%\\b.exe", L"--program=a\nb.exe"}, false,
     [](ProgramOptions& o) { o.program = L"ok.exe"; }},
    {"args with a line break", {L"--args=ok", L"--args=a\nb", L"--args=a\rb"}, false,
     [](ProgramOptions& o) { o.args = L"ok"; }},
    {"the interpreter's metacharacters are carried",
     {L"--program=C:\\R&D (x)\\^!.exe", L"--args=% ! \" ^ & | < > ( ) \\"}, true,
     [](ProgramOptions& o) {
         // The program here has no % and no double quote, which the first row refuses in a
         // program; args may hold both.
         o.program = L"C:\\R&D (x)\\^!.exe";
         o.args = L"% ! \" ^ & | < > ( ) \\";
     }},
    // Judged once both values are known; each value was taken.
    {"a command longer than the interpreter takes", {L"--program=t.exe", L"--args=" + std::wstring(8191, L'a')},
     false,
     [](ProgramOptions& o) {
         // The args value alone is 8191 characters, so the program and the wrapping push the
         // command over the limit. The parse fails, yet both values stay in the record.
         o.program = L"t.exe";
         o.args = std::wstring(8191, L'a');
     }},
    // Value kinds.
    {"text options", {L"--program=C:\\Tools\\app.exe", L"--args=-x 1", L"--regex=^Done$",
                      L"--regexsnapshot=r.bmp", L"--timeoutsnapshot=t.bmp", L"--crashsnapshot=c.bmp"},
     true,
     [](ProgramOptions& o) {
         // Every option in this row gets a different value, so one stored in the wrong field shows
         // up. The number row below does the same.
         o.program = L"C:\\Tools\\app.exe";
         o.args = L"-x 1";
         o.regex = L"^Done$";
         o.regexsnapshot = L"r.bmp";
         o.timeoutsnapshot = L"t.bmp";
         o.crashsnapshot = L"c.bmp";
     }},
    {"boolean options", {L"--closeonmatch=1", L"--searchall=on", L"--defer=yes", L"--verbose=true"}, true,
     [](ProgramOptions& o) { o.closeonmatch = o.searchall = o.defer = o.verbose = true; }},
    {"number options", {L"--frequency=2", L"--timeout=30", L"--x=10", L"--y=20", L"--width=300", L"--height=200"},
     true,
     [](ProgramOptions& o) {
         o.frequency = 2;
         o.timeout = 30;
         o.x = 10;
         o.y = 20;
         o.width = 300;
         o.height = 200;
     }},
    {"handle option", {L"--shutdownevent=1A4"}, true, [](ProgramOptions& o) { o.shutdownevent = 0x1A4; }},
    {"empty text values", {L"--program=", L"--args=", L"--regex=", L"--regexsnapshot="}, true, kNothingChanged},
    {"an empty text value clears an earlier one", {L"--regex=abc", L"--regex="}, true, kNothingChanged},
    {"only the first = ends the prefix", {L"--regex=a=b", L"--args=k=v --x=1"}, true,
     [](ProgramOptions& o) {
         o.regex = L"a=b";
         // The --x=1 here is part of the args text, so x keeps its default.
         o.args = L"k=v --x=1";
     }},
    {"text kept unchanged: spaces, quotes, backslashes", {L"--args=say \"hi\" \\\\srv\\share\\ "}, true,
     [](ProgramOptions& o) { o.args = L"say \"hi\" \\\\srv\\share\\ "; }},
    {"non-ASCII text", {L"--program=C:\\Программы\\приложение.exe", L"--regex=标题 \\d+"}, true,
     [](ProgramOptions& o) {
         o.program = L"C:\\Программы\\приложение.exe";
         o.regex = L"标题 \\d+";
     }},
    {"a later occurrence overwrites",
     {L"--timeout=5", L"--program=a.exe", L"--verbose=1", L"--timeout=9", L"--program=b.exe", L"--verbose=0"}, true,
     [](ProgramOptions& o) {
         // verbose went on and then off again, which is the default, so it is not listed.
         o.timeout = 9;
         o.program = L"b.exe";
     }},

    // The help switch.
    {"no arguments turn help on", {}, true, [](ProgramOptions& o) { o.help = true; }},
    {"--help", {L"--help"}, true, [](ProgramOptions& o) { o.help = true; }},
    {"--help among other options", {L"--program=a.exe", L"--help", L"--timeout=5"}, true,
     [](ProgramOptions& o) {
         // --help does not end the parse: --timeout=5 comes after it and is still stored.
         o.help = true;
         o.program = L"a.exe";
         o.timeout = 5;
     }},
    {"--help=no turns help on", {L"--help=no"}, true, [](ProgramOptions& o) { o.help = true; }},
    {"--helpful turns help on", {L"--helpful"}, true, [](ProgramOptions& o) { o.help = true; }},
    {"--help beside an unknown argument", {L"--help", L"--bogus"}, false, [](ProgramOptions& o) { o.help = true; }},

    // Unknown arguments: names are case-sensitive, need both dashes and "=".
    {"upper-case name", {L"--Program=a.exe"}, false, kNothingChanged},
    {"upper-case boolean name", {L"--VERBOSE=1"}, false, kNothingChanged},
    {"upper-case help", {L"--HELP"}, false, kNothingChanged},
    {"single dash", {L"-program=a.exe"}, false, kNothingChanged},
    {"no dashes", {L"program=a.exe"}, false, kNothingChanged},
    {"three dashes", {L"---program=a.exe"}, false, kNothingChanged},
    {"text option without =", {L"--program"}, false, kNothingChanged},
    {"boolean option without =", {L"--verbose"}, false, kNothingChanged},
    {"number option without =", {L"--timeout"}, false, kNothingChanged},
    {"space before =", {L"--timeout =5"}, false, kNothingChanged},
    {"name that only starts like an option", {L"--xy=5"}, false, kNothingChanged},
    {"shortened help", {L"--hel"}, false, kNothingChanged},
    {"bare dashes", {L"--"}, false, kNothingChanged},
    {"empty argument", {L""}, false, kNothingChanged},
    {"positional argument", {L"notepad.exe"}, false, kNothingChanged},

    // Boolean values: whole, exact, case-sensitive.
    {"boolean empty value", {L"--verbose="}, false, kNothingChanged},
    {"boolean TRUE", {L"--verbose=TRUE"}, false, kNothingChanged},
    {"boolean True", {L"--defer=True"}, false, kNothingChanged},
    {"boolean On", {L"--searchall=On"}, false, kNothingChanged},
    {"boolean leading blank", {L"--verbose= 1"}, false, kNothingChanged},
    {"boolean trailing blank", {L"--verbose=1 "}, false, kNothingChanged},
    {"boolean 2", {L"--closeonmatch=2"}, false, kNothingChanged},
    {"a rejected boolean leaves the earlier value", {L"--verbose=1", L"--verbose=TRUE"}, false,
     [](ProgramOptions& o) { o.verbose = true; }},
    {"false spellings switch off", {L"--verbose=1", L"--defer=1", L"--searchall=1", L"--closeonmatch=1",
                                    L"--verbose=false", L"--defer=off", L"--searchall=no", L"--closeonmatch=0"},
     true, kNothingChanged},

    // Decimal numbers: digits and blanks around them, nothing else (mended:
    // a stream extraction would read the digits before anything else and
    // drop the rest, so "1m" was one second).
    {"digits then a unit", {L"--timeout=5s"}, false, kNothingChanged},
    {"minutes are not seconds", {L"--timeout=1m"}, false, kNothingChanged},
    {"a fraction", {L"--timeout=1.5"}, false, kNothingChanged},
    {"pixels named", {L"--width=400px"}, false, kNothingChanged},
    {"digits, a blank, digits", {L"--height=1 2"}, false, kNothingChanged},
    {"leading blank", {L"--timeout= 7"}, true, [](ProgramOptions& o) { o.timeout = 7; }},
    {"leading tab and blank", {L"--timeout=\t 7"}, true, [](ProgramOptions& o) { o.timeout = 7; }},
    {"trailing blanks", {L"--frequency=7 \t"}, true, [](ProgramOptions& o) { o.frequency = 7; }},
    {"no sign on seconds", {L"--timeout=+7"}, false, kNothingChanged},
    {"no minus zero on seconds", {L"--frequency=-0"}, false, kNothingChanged},
    {"plus sign on a position", {L"--x=+7"}, true, [](ProgramOptions& o) { o.x = 7; }},
    {"leading zeros", {L"--timeout=007"}, true, [](ProgramOptions& o) { o.timeout = 7; }},
    {"no base prefix", {L"--frequency=0x10"}, false, kNothingChanged},
    {"number empty value", {L"--timeout="}, false, kNothingChanged},
    {"number blanks only", {L"--frequency=  "}, false, kNothingChanged},
    {"letter before the digits", {L"--timeout=s5"}, false, kNothingChanged},
    {"sign without digits", {L"--frequency=+"}, false, kNothingChanged},
    {"minus without digits", {L"--frequency=-"}, false, kNothingChanged},
    {"two signs", {L"--frequency=+-5"}, false, kNothingChanged},
    {"a rejected number leaves the earlier value", {L"--timeout=5", L"--timeout=x"}, false,
     [](ProgramOptions& o) { o.timeout = 5; }},
    {"largest timeout", {L"--timeout=4294967"}, true, [](ProgramOptions& o) { o.timeout = 4294967; }},
    {"largest frequency", {L"--frequency=4294967"}, true, [](ProgramOptions& o) { o.frequency = 4294967; }},
    // Mended fault: seconds above this would wrap when turned into milliseconds.
    {"timeout one above the largest", {L"--timeout=4294968"}, false, kNothingChanged},
    {"frequency one above the largest", {L"--frequency=4294968"}, false, kNothingChanged},
    {"timeout at the 32-bit limit", {L"--timeout=4294967295"}, false, kNothingChanged},
    {"timeout -1 is 4294967295 seconds", {L"--timeout=-1"}, false, kNothingChanged},
    {"x at the 32-bit limit", {L"--x=4294967295"}, true, [](ProgramOptions& o) { o.x = 0xFFFFFFFFu; }},
    {"x one above the 32-bit limit", {L"--x=4294967296"}, false, kNothingChanged},
    {"x far above the 64-bit limit", {L"--x=99999999999999999999999"}, false, kNothingChanged},
    {"negative x is its 32-bit pattern", {L"--x=-10"}, true, [](ProgramOptions& o) { o.x = 0xFFFFFFF6u; }},
    {"negation wraps modulo 2^32", {L"--y=-4294967295"}, true, [](ProgramOptions& o) { o.y = 1; }},
    {"minus zero", {L"--width=-0"}, true, [](ProgramOptions& o) { o.width = 0; }},
    {"2147483648 is the not-given value", {L"--x=1", L"--x=2147483648"}, true, kNothingChanged},
    {"-2147483648 is the not-given value", {L"--height=1", L"--height=-2147483648"}, true, kNothingChanged},

    // The handle: hexadecimal, optional 0x.
    {"handle with 0x and lower case", {L"--shutdownevent=0x1a4"}, true,
     [](ProgramOptions& o) { o.shutdownevent = 0x1A4; }},
    {"handle with 0X", {L"--shutdownevent=0X1A4"}, true, [](ProgramOptions& o) { o.shutdownevent = 0x1A4; }},
    {"handle with a leading blank and a tail", {L"--shutdownevent= 1a4zz"}, true,
     [](ProgramOptions& o) { o.shutdownevent = 0x1A4; }},
    {"handle 0", {L"--shutdownevent=1A4", L"--shutdownevent=0"}, true, kNothingChanged},
    {"largest handle", {L"--shutdownevent=FFFFFFFF"}, true, [](ProgramOptions& o) { o.shutdownevent = 0xFFFFFFFFu; }},
    // A handle is pointer-sized: a 64-bit build takes values above 32 bits.
    {"handle above 32 bits", {L"--shutdownevent=100000000"}, sizeof(void*) == 8,
     sizeof(void*) == 8 ? [](ProgramOptions& o) { o.shutdownevent = static_cast<std::uintptr_t>(0x100000000ull); }
                        : kNothingChanged},
    {"handle xyz", {L"--shutdownevent=xyz"}, false, kNothingChanged},
    {"handle empty value", {L"--shutdownevent="}, false, kNothingChanged},
    // A stream reads the 0x as the prefix and then finds no digit.
    {"handle 0x without digits", {L"--shutdownevent=0x"}, false, kNothingChanged},

    // Parsing never stops early: good arguments around bad ones still count.
    {"three bad arguments among good ones",
     {L"--bogus", L"--timeout=x", L"--program=ok.exe", L"-verbose=1", L"--x=5"}, false,
     [](ProgramOptions& o) {
         // timeout and verbose keep their defaults: the value given for timeout is no number, and
         // -verbose=1 lacks a dash.
         o.program = L"ok.exe";
         o.x = 5;
     }},
};

}  // namespace

// Runs the table. Expected records are built from the defaults plus the row's change and compared
// field by field, so a setting changed by accident fails as well as one left unset.
TEST_CASE("option parser: argument vectors against settings and result")
{
    for (const ParseCase& testCase : kParseCases) {
        INFO("case: ", std::string(testCase.name));
        ParsedCommandLine parsed(testCase.arguments);
        ProgramOptions expected;
        testCase.expect(expected);
        CHECK(parsed.result == testCase.result);
        CheckSameSettings(parsed.options, expected);
        // The record keeps the runtime's own argument array.
        CHECK(parsed.options.argc == static_cast<int>(parsed.storage.size()));
        // Compares the pointer, not the text, so a copy of the array with equal contents would
        // fail.
        CHECK(parsed.options.argv == parsed.argv.data());
    }
}

// Tries the eight spellings on each of the four boolean options, 32 parses in all.
TEST_CASE("option parser: every boolean spelling")
{
    const struct {
        const wchar_t* name;
        bool ProgramOptions::*field;
    } kBooleanOptions[] = {{L"verbose", &ProgramOptions::verbose},
                           {L"defer", &ProgramOptions::defer},
                           {L"searchall", &ProgramOptions::searchall},
                           {L"closeonmatch", &ProgramOptions::closeonmatch}};
    const struct {
        const wchar_t* value;
        bool expected;
    } spellings[] = {{L"true", true}, {L"on", true},   {L"yes", true}, {L"1", true},
                     {L"false", false}, {L"off", false}, {L"no", false}, {L"0", false}};
    for (const auto& spelling : spellings) {
        CAPTURE(Utf8(spelling.value));
        // Start from the opposite value so that every spelling has to act.
        const wchar_t* opposite = spelling.expected ? L"0" : L"1";
        for (const auto& flag : kBooleanOptions) {
            CAPTURE(Utf8(flag.name));
            // The two arguments act in order. For off the pair is --verbose=1 and --verbose=off,
            // and the result must be false; without the first, false could just be the default.
            ParsedCommandLine parsed({std::wstring(L"--") + flag.name + L"=" + opposite,
                                      std::wstring(L"--") + flag.name + L"=" + spelling.value});
            CHECK(parsed.result);
            CHECK(parsed.options.*flag.field == spelling.expected);
        }
    }
}

TEST_CASE("option parser: the regex value is kept as given and must compile")
{
    SUBCASE("the last occurrence is the one kept")
    {
        ParsedCommandLine parsed({L"--regex=first", L"--regex=second"});
        REQUIRE(parsed.result);
        CHECK(Utf8(parsed.options.regex) == "second");
    }
    SUBCASE("an invalid pattern is a rejected value, never an exception")
    {
        // In turn: an open group, a range that runs backwards, a closing bracket without an
        // opening one, a repeat with nothing before it, and a lone escape.
        for (const wchar_t* pattern : {L"(", L"[z-a]", L"a)", L"*", L"\\"}) {
            CAPTURE(Utf8(pattern));
            // Starts as true so that a parse which threw, and so never assigned, would fail the
            // second check too.
            bool result = true;
            CHECK_NOTHROW(result = ParsedCommandLine({std::wstring(L"--regex=") + pattern}).result);
            CHECK_FALSE(result);
        }
        // A bad pattern fails the parse even when a good one follows.
        CHECK_FALSE(ParsedCommandLine({L"--regex=(", L"--regex=ok"}).result);
    }
}

// Calls the reader directly, without a command line. Many refused words are near misses of
// accepted ones, off by case, by a blank or by one letter.
TEST_CASE("ReadBoolValue: exact words only, the flag untouched otherwise")
{
    const struct {
        const wchar_t* value;
        bool accepted;
        bool result;
    } cases[] = {
        {L"true", true, true},    {L"on", true, true},     {L"yes", true, true},   {L"1", true, true},
        {L"false", true, false},  {L"off", true, false},   {L"no", true, false},   {L"0", true, false},
        {L"", false, false},      {L"TRUE", false, false}, {L"Yes", false, false}, {L"OFF", false, false},
        {L" on", false, false},   {L"on ", false, false},  {L"01", false, false},  {L"00", false, false},
        {L"y", false, false},     {L"n", false, false},    {L"tru", false, false}, {L"truex", false, false},
        {L"-1", false, false},    {L"2", false, false},
    };
    for (const auto& testCase : cases) {
        CAPTURE(Utf8(testCase.value));
        // Both starting values are needed: a refused word that wrote false would go unseen if the
        // flag had started as false.
        for (bool initial : {false, true}) {
            bool flag = initial;
            CHECK(ReadBoolValue(testCase.value, flag) == testCase.accepted);
            // For "off" the flag ends as false from either start; for "OFF" it ends as it began.
            CHECK(flag == (testCase.accepted ? testCase.result : initial));
        }
    }
}

// The reader takes the longest number at the front and ignores the rest: "5s" gives 5 and "1,000"
// gives 1. The options for seconds and pixels are stricter and refuse such tails, while the handle
// option accepts 1a4zz.
TEST_CASE("ReadStreamValue: decimal and hexadecimal like a stream extraction")
{
    // The largest value accepted in this test. The limit applies to the digits before the sign is
    // applied: -10 gives 4294967286, but -4294967296 is refused because 4294967296 is over it.
    constexpr std::uint64_t k32 = 0xFFFFFFFFull;
    const struct {
        const wchar_t* value;
        StreamRadix radix;
        bool accepted;
        std::uint64_t number;
    } cases[] = {
        {L"0", StreamRadix::Decimal, true, 0},
        {L"42", StreamRadix::Decimal, true, 42},
        {L"5s", StreamRadix::Decimal, true, 5},
        {L" 7", StreamRadix::Decimal, true, 7},
        {L"\r\n\v\f\t7", StreamRadix::Decimal, true, 7},
        {L"7 8", StreamRadix::Decimal, true, 7},
        {L"+7", StreamRadix::Decimal, true, 7},
        {L"-1", StreamRadix::Decimal, true, 0xFFFFFFFFull},
        {L"-10", StreamRadix::Decimal, true, 0xFFFFFFF6ull},
        {L"0x10", StreamRadix::Decimal, true, 0},
        {L"1,000", StreamRadix::Decimal, true, 1},
        {L"12.5", StreamRadix::Decimal, true, 12},
        {L"4294967295", StreamRadix::Decimal, true, 4294967295ull},
        {L"0004294967295", StreamRadix::Decimal, true, 4294967295ull},
        {L"4294967296", StreamRadix::Decimal, false, 0},
        {L"-4294967296", StreamRadix::Decimal, false, 0},
        {L"", StreamRadix::Decimal, false, 0},
        {L"   ", StreamRadix::Decimal, false, 0},
        {L"s5", StreamRadix::Decimal, false, 0},
        {L"+", StreamRadix::Decimal, false, 0},
        {L"- 5", StreamRadix::Decimal, false, 0},
        {L"a", StreamRadix::Decimal, false, 0},
        // Full-width digits are not decimal digits for the classic locale.
        {L"\xFF15", StreamRadix::Decimal, false, 0},
        {L"1a4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"1A4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"0x1a4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"0X1A4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L" 0x1A4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"1a4g", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"000001A4", StreamRadix::Hexadecimal, true, 0x1A4},
        {L"FFFFFFFF", StreamRadix::Hexadecimal, true, 0xFFFFFFFFull},
        {L"0", StreamRadix::Hexadecimal, true, 0},
        {L"100000000", StreamRadix::Hexadecimal, false, 0},
        {L"xyz", StreamRadix::Hexadecimal, false, 0},
        {L"g", StreamRadix::Hexadecimal, false, 0},
        {L"", StreamRadix::Hexadecimal, false, 0},
    };
    for (const auto& testCase : cases) {
        CAPTURE(Utf8(testCase.value));
        CAPTURE(testCase.radix == StreamRadix::Hexadecimal);
        // No row expects 12345, so an accepted value that was never stored is noticed.
        std::uint64_t number = 12345;
        bool accepted = ReadStreamValue(testCase.value, number, testCase.radix, k32);
        CHECK(accepted == testCase.accepted);
        // After a refusal number is not looked at; the 0 in those rows only fills the column.
        if (testCase.accepted) CHECK(number == testCase.number);
    }
}

TEST_CASE("ReadStreamValue: agrees with a wide string stream extraction in the classic locale")
{
    // The reading is defined as that of the stream itself, so the stream is
    // the reference. Only ASCII text here: which other characters count as
    // white space depends on the C runtime's iswspace (msvcrt skips U+00A0 and
    // U+3000 even in the classic locale).
    const wchar_t* const values[] = {
        L"", L" ", L"0", L"00", L"7", L" 7", L"\t\n 12", L"5s", L"1 2", L"+7", L"-7", L"-0", L"+", L"-", L"+-1",
        L"--1", L"- 1", L"x1", L"1e3", L"12.5", L"1,000", L"4294967295", L"4294967296", L"-4294967295",
        L"-4294967296", L"0004294967295", L"99999999999999999999", L"a", L"A4", L"1a4", L"1A4", L"ffffffff",
        L"FFFFFFFF", L"100000000", L"-ffffffff", L"-1", L"0x", L" 0x", L"0X", L"0x10", L"0X1A4", L"0x1a4zz",
        L"0xg", L"0x-1", L"0x 1", L"-0x10", L"+0x10", L"00x10", L"0x0x1", L"0xFFFFFFFF", L"0x100000000", L"xyz",
    };
    for (const wchar_t* value : values) {
        // Each text is read in both radices, since the same characters can differ: "0x10" is 0 in
        // decimal, stopping at the x, and 16 in hexadecimal.
        for (StreamRadix radix : {StreamRadix::Decimal, StreamRadix::Hexadecimal}) {
            const bool hexadecimal = radix == StreamRadix::Hexadecimal;
            CAPTURE(Utf8(value));
            CAPTURE(hexadecimal);
            std::wistringstream stream(value);
            // The classic locale has no digit grouping, so "1,000" ends at the comma. Without this
            // line the stream would take the global locale as it happened to be set.
            stream.imbue(std::locale::classic());
            if (hexadecimal) stream >> std::hex;
            // A 32-bit target gives the stream the same upper limit as the 0xFFFFFFFF passed
            // below, and the same wrap for a sign: -7 becomes 4294967289.
            std::uint32_t streamed = 0;
            stream >> streamed;
            const bool streamAccepted = !stream.fail();

            std::uint64_t number = 0;
            const bool accepted = ReadStreamValue(value, number, radix, 0xFFFFFFFFull);
            CHECK(accepted == streamAccepted);
            // After a failure the stream may still store something, the largest value for
            // "4294967296" for example, so numbers are compared where both sides accepted.
            if (accepted && streamAccepted) CHECK(number == streamed);
        }
    }
}

// The not-given value is 0x80000000. One field with anything else is enough, and 0 counts as
// given.
TEST_CASE("HasWindowPlacement: any placement field other than the not-given value")
{
    ProgramOptions defaults;
    CHECK_FALSE(HasWindowPlacement(defaults));
    std::uint32_t ProgramOptions::*fields[] = {&ProgramOptions::x, &ProgramOptions::y, &ProgramOptions::width,
                                               &ProgramOptions::height};
    for (auto field : fields) {
        // 0x7FFFFFFF and 0x80000001 are the direct neighbours of the not-given value, and
        // 0xFFFFFFF6 is what -10 turns into. A new record for each value keeps the other three
        // fields at their defaults.
        for (std::uint32_t value : {0u, 1u, 0xFFFFFFF6u, 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu}) {
            CAPTURE(value);
            ProgramOptions options;
            options.*field = value;
            CHECK(HasWindowPlacement(options));
        }
        ProgramOptions notGiven;
        notGiven.*field = 0x80000000u;
        CHECK_FALSE(HasWindowPlacement(notGiven));
    }
    // From the command line: a value that equals the not-given value cannot be
    // told from none at all.
    CHECK(HasWindowPlacement(ParsedCommandLine({L"--width=0"}).options));
    // Both spellings give the same bits: 4294967296 - 2147483648 = 2147483648, which is
    // 0x80000000.
    CHECK_FALSE(HasWindowPlacement(ParsedCommandLine({L"--x=2147483648", L"--y=-2147483648"}).options));
    CHECK_FALSE(HasWindowPlacement(ParsedCommandLine({L"--timeout=5", L"--program=a.exe"}).options));
}

// Other tests build their expected records from these defaults, so a changed default would pass
// there unnoticed on both sides. The values are therefore pinned here.
TEST_CASE("ProgramOptions defaults")
{
    ProgramOptions options;
    CHECK_FALSE(options.help);
    CHECK(options.regex.empty());
    CHECK_FALSE(options.verbose);
    CHECK(options.frequency == 3);
    CHECK(options.timeout == 0);
    CHECK(options.crashsnapshot.empty());
    CHECK(options.regexsnapshot.empty());
    CHECK(options.timeoutsnapshot.empty());
    CHECK(options.program.empty());
    CHECK(options.args.empty());
    CHECK_FALSE(options.defer);
    // Not 0: a position or size of 0 is a value that can be given, and has to differ from none.
    CHECK(options.x == 0x80000000u);
    CHECK(options.y == 0x80000000u);
    CHECK(options.width == 0x80000000u);
    CHECK(options.height == 0x80000000u);
    CHECK_FALSE(options.searchall);
    CHECK_FALSE(options.closeonmatch);
    CHECK(options.shutdownevent == 0);
    // Filled by the parser; a record that was never parsed has no arguments.
    CHECK(options.argc == 0);
    CHECK(options.argv == nullptr);
}
