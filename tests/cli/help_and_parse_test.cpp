// The tool's entry as a user meets it: the help listing, bad arguments, the
// no-program exit, the parser's complaints in order, and the verbose line of
// the parse. Every case runs a real child process and reads its exact bytes.

#include <doctest.h>

#include "test_support.h"
#include "version.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs two programs as children: the tool itself, for what a user sees of its exits and streams,
// and options_probe, whose "name=value" report shows how the parser read each setting. Most cases
// are tables walked by one loop, with the row's arguments logged through JoinForLog so that a
// failing row can be told from the others. The nested cases chain two runs: the command line
// printed by the first becomes, with a mode word put in, the command line of the second. Expected
// text is written with bare newlines and converted by Crlf, except where it already holds CR LF.
constexpr DWORD kChildLimitMs = kEventWaitMs;

std::wstring OptionsProbePath() { return BinDirectory() + L"\\options_probe.exe"; }

// The brackets keep an empty argument and one with spaces readable: a single empty argument logs
// as "[] ", no arguments at all as nothing.
std::string JoinForLog(const std::vector<std::wstring>& arguments)
{
    std::string joined;
    for (const std::wstring& argument : arguments) {
        joined += '[';
        joined += WideToUtf8(argument);
        joined += "] ";
    }
    return joined;
}

// The listing as designed, written out in full; the banner and documentation lines are the
// implementation's own wording.
std::string ExpectedHelpListing()
{
    // The version comes from the tool's own header, so a new version needs no change here.
    const std::string banner = "Quorvane " + WideToUtf8(QUORVANE_VERSION_TEXT) +
                               " - runs a graphical program unattended and watches its window titles\n";
    // In the raw string nothing is an escape: the \" in the listing is two characters, and the
    // line break before the closing parenthesis is the listing's last newline. Any change to an
    // option's wording, or to the order of the options, has to be made here too.
    return Crlf("\n" + banner +
                R"(Documentation: the README that comes with Quorvane (no public web page yet)

Options are like --verbose=1 or --program="foo.exe"
For all options that are strings, enclose in quotes.
To embed quotes in those strings, use \"
For booleans, use on/true/yes/1 or off/false/no/0

Tip: Long command line? Use ^ to join lines

OPTION LIST:

  --help
    Show this help information

  --version
    Show the name and version of this tool

  --program
    Path to the program to run (required)

  --args
    Arguments to the program

  --regex
    The regular expression you want to search the title for

  --frequency
    Check the regex on the title as windows change and at least every this many seconds (3 is default)

  --regexsnapshot
    Path to screen snapshot to take if expression matches title (.BMP, or .PNG by extension)

  --closeonmatch
    Send a window close message to the application if regex matches

  --searchall
    Search windows of all processes for regex, not just those this spawns

  --timeout
    Number of seconds the program run before closing it due to timeout

  --timeoutsnapshot
    Path to screen snapshot to take if timeout period elapses (.BMP, or .PNG by extension)

  --crashsnapshot
    Path to screen snapshot to take if program crashes (.BMP, or .PNG by extension)

  --defer
    If the program is already running, wait on execution of new instance

  --x
    X position to ask program window to move to

  --y
    Y position to ask program window to move to

  --width
    Requested width of program window

  --height
    Requested height of program window

  --verbose
    Verbose debugging mode

  --handledfaults
    Count an access violation as a crash also when the program handles it (on is default)

  --crashdump
    Path to a minidump of the faulting process to write if program crashes (.DMP)

  --report
    Path to a report of the run to write when it ends (.json for JSON, .xml for JUnit XML)

  --shutdownevent
    Internal use only, passed to nested executive for debug control

RETURN CODE LIST:

  0 => Success
  1 => Bug! Report to the maintainers of Quorvane (no public address yet: see the README)
  2 => Invoked with bad command line arguments
  3 => No program to run was supplied with --program
  4 => A timeout was specified and program didn't exit before timeout
  5 => Attempt to close the window normally failed, had to terminate
  6 => The spawned process crashed
  7 => The spawned process closed itself before match or timeout (not with --searchall: the run then waits on for a match in any window, up to --timeout, and without one for good)
  8 => Running with --defer option and user canceled instead of waiting
)");
}

// Already in its final form with CR LF; passing it through Crlf again would give it a second CR.
const std::string kNoProgramMessage = "No program specified via --program.  Nothing to do!\r\n";

// The verbose line the parser writes last; the command line is the one the
// process was started with.
std::string DoneProcessingLine(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    // JoinCommandLine has to quote just as the child was started, since the line is compared byte
    // for byte. The arguments must therefore be the full list, with a probe's mode word included.
    return Crlf("verbose: Done processing command line args for " + WideToUtf8(JoinCommandLine(program, arguments)) +
                "\n");
}

// One "name=value" line of options_probe's report, or "<missing>".
std::string ProbeField(const std::string& report, const std::string& name)
{
    // The key takes in the equals sign and is compared at the start of a line only, so a search
    // for x does not stop at "regex=". For "regex=a", CR LF, "x=5" the first line fails, at moves
    // from 0 to 9, and the result is "5".
    const std::string key = name + "=";
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find("\r\n", at);
        // A last line without CR LF ends with the report; at then lands past the end and the loop
        // stops.
        if (end == std::string::npos) end = report.size();
        // Only the key is cut off, so a value may hold equals signs itself. An empty value gives
        // an empty string, which differs from "<missing>".
        if (report.compare(at, key.size(), key) == 0) return report.substr(at + key.size(), end - at - key.size());
        at = end + 2;
    }
    return "<missing>";
}

// Takes the list by value, so the table row that the caller logs and uses again stays without the
// mode word.
std::vector<std::wstring> WithMode(const wchar_t* mode, std::vector<std::wstring> arguments)
{
    arguments.insert(arguments.begin(), mode);
    return arguments;
}

}  // namespace

TEST_CASE("help listing: byte for byte on standard output, exit 0")
{
    // The empty row asks for the listing by giving no arguments. --help=no and --helpful are
    // expected to give it as well, and neither a program nor a shutdown event beside --help starts
    // a run.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"--help"},
        {},
        {L"--program=notepad.exe", L"--help", L"--timeout=5"},
        {L"--timeout=5", L"--help=no"},
        {L"--helpful", L"--regex=x"},
        {L"--help", L"--shutdownevent=1A4", L"--program=cmd.exe"},
    };
    const std::string expected = ExpectedHelpListing();
    for (const auto& arguments : cases) {
        INFO("arguments: ", JoinForLog(arguments));
        ProcessResult run = RunProgram(ToolPath(), arguments, kChildLimitMs);
        // Stops the case before the checks below, which mean something only for a child that ended
        // by itself.
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 0);
        CHECK(run.standardOutput == expected);
        CHECK(run.standardError.empty());
    }
}

TEST_CASE("bad arguments: exit 2, the complaints on standard error, no listing")
{
    // A refused argument outweighs --help on either side of it. The last row shows that the parser
    // goes on after a bad argument: three complaints come out, in the order of the arguments.
    const struct {
        std::vector<std::wstring> arguments;
        std::string complaints;
    } cases[] = {
        {{L"--help", L"--bogus"}, "Unknown command line argument: --bogus\nsee --help\n"},
        {{L"--bogus", L"--help"}, "Unknown command line argument: --bogus\nsee --help\n"},
        {{L"--help", L"--timeout=4294968"}, "Invalid option value for timeout: 4294968\ntimeout takes a whole number of seconds up to 4294967, 0 for none\n"},
        {{L"--program=cmd.exe", L"--timeout=x"}, "Invalid option value for timeout: x\ntimeout takes a whole number of seconds up to 4294967, 0 for none\n"},
        {{L"--program=cmd.exe", L"--regex=("}, "Invalid option value for regex: (\nMismatched '(' and ')' in regular expression\n"},
        {{L"-help"}, "Unknown command line argument: -help\ndid you mean --help? see --help\n"},
        {{L"--verbose", L"--program=cmd.exe", L"--x=4294967296", L"--defer=TRUE"},
         "--verbose needs a value: --verbose=VALUE\n"
         "Invalid option value for x: 4294967296\n"
         "x takes a whole number of pixels, negative left of the screen\n"
         "Invalid option value for defer: TRUE\n"
         "defer takes on, true, yes or 1, or off, false, no or 0\n"},
    };
    for (const auto& testCase : cases) {
        INFO("arguments: ", JoinForLog(testCase.arguments));
        ProcessResult run = RunProgram(ToolPath(), testCase.arguments, kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 2);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError == Crlf(testCase.complaints));
    }
}

TEST_CASE("no program: only the no-program message on standard error, exit 3")
{
    // An empty value counts as no program, and the last --program wins: the third row names
    // cmd.exe first and still ends here.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"--timeout=5"},
        {L"--program="},
        {L"--program=cmd.exe", L"--regex=x", L"--program="},
        // The no-program exit comes before the nested-executive run.
        {L"--shutdownevent=1A4", L"--args=/c echo hi"},
    };
    for (const auto& arguments : cases) {
        INFO("arguments: ", JoinForLog(arguments));
        ProcessResult run = RunProgram(ToolPath(), arguments, kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 3);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError == kNoProgramMessage);
    }
}

TEST_CASE("verbose: the parser's line follows the verbose value parsed last")
{
    SUBCASE("on: the whole command line, UTF-8, before the no-program message")
    {
        // Each row spells out its type, because a braced list inside another gives the compiler
        // nothing to deduce the element type from. The second row turns verbose off and on again,
        // and its regex carries quotes, non-ASCII text and percent signs, which must come through
        // as plain text.
        for (const std::vector<std::wstring>& arguments :
             {std::vector<std::wstring>{L"--verbose=1"},
              std::vector<std::wstring>{L"--verbose=0", L"--regex=Окно 标题 \"q\" %d %ls", L"--verbose=on"}}) {
            INFO("arguments: ", JoinForLog(arguments));
            ProcessResult run = RunProgram(ToolPath(), arguments, kChildLimitMs);
            REQUIRE_FALSE(run.timedOut);
            CHECK(run.exitCode == 3);
            CHECK(run.standardOutput.empty());
            CHECK(run.standardError == DoneProcessingLine(ToolPath(), arguments) + kNoProgramMessage);
        }
    }
    SUBCASE("on with bad arguments: the complaints first, the verbose line last")
    {
        // Verbose is accepted before the two bad arguments, and their refusal does not suppress
        // the closing line.
        const std::vector<std::wstring> arguments = {L"--verbose=yes", L"--bogus", L"--timeout=s5"};
        ProcessResult run = RunProgram(ToolPath(), arguments, kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        CHECK(run.exitCode == 2);
        CHECK(run.standardOutput.empty());
        CHECK(run.standardError == Crlf("Unknown command line argument: --bogus\nsee --help\n"
                                        "Invalid option value for timeout: s5\ntimeout takes a whole number of seconds up to 4294967, 0 for none\n") +
                                       DoneProcessingLine(ToolPath(), arguments));
    }
    SUBCASE("off, or switched off again, or a rejected value: no verbose line")
    {
        // The expected texts here hold CR LF already, so the comparison below does without Crlf.
        // In the last row the rejected TRUE leaves verbose off, so only the complaint appears.
        const struct {
            std::vector<std::wstring> arguments;
            DWORD exitCode;
            std::string standardError;
        } cases[] = {
            {{L"--timeout=5"}, 3, kNoProgramMessage},
            {{L"--verbose=1", L"--verbose=off"}, 3, kNoProgramMessage},
            {{L"--verbose=TRUE"}, 2, "Invalid option value for verbose: TRUE\r\nverbose takes on, true, yes or 1, or off, false, no or 0\r\n"},
        };
        for (const auto& testCase : cases) {
            INFO("arguments: ", JoinForLog(testCase.arguments));
            ProcessResult run = RunProgram(ToolPath(), testCase.arguments, kChildLimitMs);
            REQUIRE_FALSE(run.timedOut);
            CHECK(run.exitCode == testCase.exitCode);
            CHECK(run.standardOutput.empty());
            CHECK(run.standardError == testCase.standardError);
        }
    }
}

TEST_CASE("parser messages: exact texts, in argument order, on standard error")
{
    // The limit fits milliseconds in 32 bits: 4294967 seconds are 4294967000 ms, below the maximum
    // of 4294967295, while 4294968 seconds are 4294968000 ms, above it.
    const std::string kTimeoutForm = "timeout takes a whole number of seconds up to 4294967, 0 for none\n";
    // The accepted rows come first: blanks around a number, an equals sign inside a value, a
    // negative position and a hexadecimal shutdown event all pass, whereas hexadecimal is refused
    // for height. Option names are case-sensitive, so --Program only earns a suggestion. The value
    // 4294967296 for x is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits.
    const struct {
        std::vector<std::wstring> arguments;
        std::string messages;
        // The text of the probe's result line: 1 when the parser accepted the arguments, 0 when it
        // refused at least one.
        const char* result;
    } cases[] = {
        {{}, "", "1"},
        {{L"--timeout= 5 ", L"--regex=a=b", L"--x=-10", L"--shutdownevent=0x1a4"}, "", "1"},
        {{L"--bogus"}, "Unknown command line argument: --bogus\nsee --help\n", "0"},
        // A known option without its value, as a shell user writes it.
        {{L"--program", L"notepad.exe"},
         "--program needs a value: --program=VALUE\nUnknown command line argument: notepad.exe\nsee --help\n", "0"},
        {{L"--verbose"}, "--verbose needs a value: --verbose=VALUE\n", "0"},
        {{L"--closeonmatch"}, "--closeonmatch needs a value: --closeonmatch=VALUE\n", "0"},
        // A misspelt option: the nearest name, when one is near.
        {{L"--progam=x"}, "Unknown command line argument: --progam=x\ndid you mean --program? see --help\n", "0"},
        {{L"--Program=a.exe"}, "Unknown command line argument: --Program=a.exe\ndid you mean --program? see --help\n",
         "0"},
        {{L"--timout=5"}, "Unknown command line argument: --timout=5\ndid you mean --timeout? see --help\n", "0"},
        {{L"/verbose=1"}, "Unknown command line argument: /verbose=1\ndid you mean --verbose? see --help\n", "0"},
        {{L"--q=1"}, "Unknown command line argument: --q=1\nsee --help\n", "0"},
        {{L""}, "Unknown command line argument: \nsee --help\n", "0"},
        {{L"--Окно=标题"}, "Unknown command line argument: --Окно=标题\nsee --help\n", "0"},
        {{L"--verbose="}, "Invalid option value for verbose: \nverbose takes on, true, yes or 1, or off, false, no or 0\n", "0"},
        {{L"--verbose=TRUE"}, "Invalid option value for verbose: TRUE\nverbose takes on, true, yes or 1, or off, false, no or 0\n", "0"},
        {{L"--defer=yes please"}, "Invalid option value for defer: yes please\ndefer takes on, true, yes or 1, or off, false, no or 0\n", "0"},
        {{L"--timeout="}, "Invalid option value for timeout: \n" + kTimeoutForm, "0"},
        {{L"--timeout=s5"}, "Invalid option value for timeout: s5\n" + kTimeoutForm, "0"},
        {{L"--timeout=1m"}, "Invalid option value for timeout: 1m\n" + kTimeoutForm, "0"},
        {{L"--timeout=1.5"}, "Invalid option value for timeout: 1.5\n" + kTimeoutForm, "0"},
        {{L"--timeout=10s"}, "Invalid option value for timeout: 10s\n" + kTimeoutForm, "0"},
        {{L"--timeout=4294968"}, "Invalid option value for timeout: 4294968\n" + kTimeoutForm, "0"},
        {{L"--frequency=4294968"},
         "Invalid option value for frequency: 4294968\n"
         "frequency takes a whole number of seconds up to 4294967, 0 to scan without a pause\n",
         "0"},
        {{L"--x=4294967296"},
         "Invalid option value for x: 4294967296\nx takes a whole number of pixels, negative left of the screen\n", "0"},
        {{L"--y=top"}, "Invalid option value for y: top\ny takes a whole number of pixels, negative above the screen\n",
         "0"},
        {{L"--width=400px"}, "Invalid option value for width: 400px\nwidth takes a whole number of pixels\n", "0"},
        {{L"--height=0x20"}, "Invalid option value for height: 0x20\nheight takes a whole number of pixels\n", "0"},
        {{L"--shutdownevent=xyz"}, "Invalid option value for shutdownevent: xyz\n", "0"},
        {{L"--regex=("}, "Invalid option value for regex: (\nMismatched '(' and ')' in regular expression\n", "0"},
        {{L"--regex=(Notepad"}, "Invalid option value for regex: (Notepad\nMismatched '(' and ')' in regular expression\n", "0"},
        {{L"--regex=[Окно"},
         "Invalid option value for regex: [Окно\nUnexpected character within '[...]' in regular expression\n", "0"},
        {{L"--help", L"--bogus"}, "Unknown command line argument: --bogus\nsee --help\n", "0"},
        {{L"--bogus", L"--timeout=x", L"--program=ok.exe", L"-verbose=1"},
         "Unknown command line argument: --bogus\nsee --help\n"
         "Invalid option value for timeout: x\n" + kTimeoutForm +
             "Unknown command line argument: -verbose=1\ndid you mean --verbose? see --help\n",
         "0"},
    };
    for (const auto& testCase : cases) {
        INFO("arguments: ", JoinForLog(testCase.arguments));
        ProcessResult run = RunProgram(OptionsProbePath(), WithMode(L"parse", testCase.arguments), kChildLimitMs);
        REQUIRE_FALSE(run.timedOut);
        // The probe exits with 0 for refused arguments too; the parser's verdict is in its report.
        REQUIRE(run.exitCode == 0);
        CHECK(run.standardError == Crlf(testCase.messages));
        CHECK(ProbeField(run.standardOutput, "result") == testCase.result);
    }
}

TEST_CASE("parser messages: the verbose line comes after every complaint")
{
    // The mode word stands in the list itself, because the verbose line repeats the whole command
    // line, mode included.
    const std::vector<std::wstring> arguments = {L"parse", L"--bogus", L"--verbose=1", L"--x=q"};
    ProcessResult run = RunProgram(OptionsProbePath(), arguments, kChildLimitMs);
    REQUIRE_FALSE(run.timedOut);
    CHECK(run.standardError == Crlf("Unknown command line argument: --bogus\nsee --help\n"
                                    "Invalid option value for x: q\n"
                                       "x takes a whole number of pixels, negative left of the screen\n") +
                                   DoneProcessingLine(OptionsProbePath(), arguments));
    CHECK(ProbeField(run.standardOutput, "result") == "0");
    // The refusal of the arguments around it does not undo a setting that was read correctly.
    CHECK(ProbeField(run.standardOutput, "verbose") == "1");
}

TEST_CASE("nested command line: the C runtime of the nested executive reads the same settings back")
{
    // The line the supervisor builds is split by the nested executive's own
    // start-up code; the probe stands in for it, with "parse" in front of the
    // re-quoted arguments.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"--program=C:\\Program Files\\My App\\app.exe", L"--args=--flag \"two words\" x=y", L"--timeout=5"},
        {L"--args=\" --timeout=1", L"--regex=a=\"b\"", L"--x=-10"},
        {L"--program=C:\\dir\\", L"--args=a\\\"b c\\\\", L"--regexsnapshot=\\\\server\\share\\"},
        {L"--args=", L"--regex=", L"--verbose=0", L"--crashsnapshot=C:\\Снимки\\сбой 崩溃.bmp"},
        {L"--args=%PATH% ^& | < > ^", L"--regex=^(a|b)\\s+$", L"--shutdownevent=0x1a4"},
    };
    const std::wstring probe = OptionsProbePath();
    // The nested line is expected to open with the module path in quotes; this prefix is both
    // checked and used as the place to cut.
    const std::wstring quotedProbe = L"\"" + probe + L"\"";
    for (const auto& arguments : cases) {
        INFO("arguments: ", JoinForLog(arguments));
        ProcessResult nested = RunProgram(probe, WithMode(L"nested", arguments), kChildLimitMs);
        REQUIRE(nested.exitCode == 0);
        // Converted back to UTF-16 because the line goes into another command line, and one row
        // has Cyrillic and Chinese text in it.
        const std::wstring line = Utf8ToWide(nested.standardOutput);
        INFO("nested line: ", nested.standardOutput);
        // Has to hold before the substr below, which takes whatever follows the prefix as the
        // arguments with their leading space.
        REQUIRE(line.compare(0, quotedProbe.size(), quotedProbe) == 0);

        // The reference reading: the same arguments, quoted by the test's own helper and not by
        // the code under test.
        ProcessResult direct = RunProgram(probe, WithMode(L"parse", arguments), kChildLimitMs);
        // RunCommand gets a finished command line, so the quoting under test reaches the child's
        // start-up code as it was built. The mode word goes in right after the program: a tail of
        // --x="1" becomes parse --x="1".
        ProcessResult roundTrip = RunCommand(quotedProbe + L" parse" + line.substr(quotedProbe.size()), kChildLimitMs);
        REQUIRE(direct.exitCode == 0);
        REQUIRE(roundTrip.exitCode == 0);
        // Without this, two runs that both refused the arguments could still agree with each
        // other.
        CHECK(ProbeField(direct.standardOutput, "result") == "1");
        CHECK(roundTrip.standardError.empty());
        // Compares the whole report, so a difference in any setting it lists fails the row.
        CHECK(roundTrip.standardOutput == direct.standardOutput);
    }
    // One case spelled out, so that the comparison cannot pass on two equal
    // but wrong readings.
    ProcessResult nested = RunProgram(probe, WithMode(L"nested", {L"--args=\" --timeout=1"}), kChildLimitMs);
    const std::wstring line = Utf8ToWide(nested.standardOutput);
    REQUIRE(line.compare(0, quotedProbe.size(), quotedProbe) == 0);
    ProcessResult roundTrip = RunCommand(quotedProbe + L" parse" + line.substr(quotedProbe.size()), kChildLimitMs);
    CHECK(ProbeField(roundTrip.standardOutput, "args") == "\" --timeout=1");
    // Timeout was not given, so 0 shows that the text inside the value was not taken for an
    // option.
    CHECK(ProbeField(roundTrip.standardOutput, "timeout") == "0");
    CHECK(ProbeField(roundTrip.standardOutput, "result") == "1");
}

TEST_CASE("nested command line: a module path of 259 characters is accepted")
{
    // Under Wine a program whose path has 260 characters or more cannot be
    // started at all (CreateProcessW fails with ERROR_PATH_NOT_FOUND), so the
    // refusal of such a path cannot be reached here; Windows behaves the same
    // unless long paths are enabled for the system.
    constexpr std::size_t kLength = 259;
    // The leading backslash is counted in the length: 18 characters, so the directory has to grow
    // to 241.
    const std::wstring file = L"\\options_probe.exe";
    std::wstring directory = MakeTestDirectory(L"long-module-path");
    std::vector<std::wstring> created;
    // Adds one directory level per pass until the path fits exactly. From a directory of 60
    // characters, 181 remain: a name of 100 and its backslash leave 80, then a name of 79 and its
    // backslash leave none.
    while (directory.size() + file.size() < kLength) {
        std::size_t remaining = kLength - file.size() - directory.size();
        // One character is kept for the backslash, and 100 stays well under the 255 characters
        // that a single name may have.
        std::size_t name = std::min<std::size_t>(remaining - 1, 100);
        // With 102 remaining, a name of 100 would leave 1, enough for a backslash but not for a
        // name. Shortened to 99 it leaves 2, which the next pass fills with a backslash and one
        // letter.
        if (remaining - (name + 1) == 1) --name;  // never leave room for a lone backslash
        directory += L"\\" + std::wstring(name, L'd');
        REQUIRE(CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr));
        created.push_back(directory);
    }
    const std::wstring probe = directory + file;
    // Makes sure that the loop hit the length exactly, since the case is about the last length
    // below MAX_PATH, which counts the closing null as its 260th character.
    REQUIRE(probe.size() == kLength);
    // The nested line names the module that is running, so the probe itself has to lie at the long
    // path.
    REQUIRE(CopyFileW(OptionsProbePath().c_str(), (L"\\\\?\\" + probe).c_str(), FALSE));

    // Started without the prefix, so the path that the child finds for itself has the 259
    // characters.
    ProcessResult run = RunProgram(probe, {L"nested", L"--x=1"}, kChildLimitMs);
    CHECK(run.exitCode == 0);
    CHECK(run.standardError.empty());
    // Shows the form of a nested line in full: the module path in quotes, then each option with
    // its value in quotes, even a plain number.
    CHECK(run.standardOutput == WideToUtf8(L"\"" + probe + L"\" --x=\"1\""));

    // The file goes first and the directories from the deepest up, because RemoveDirectoryW
    // removes only empty ones.
    DeleteFileW((L"\\\\?\\" + probe).c_str());
    for (auto at = created.rbegin(); at != created.rend(); ++at) RemoveDirectoryW((L"\\\\?\\" + *at).c_str());
}
