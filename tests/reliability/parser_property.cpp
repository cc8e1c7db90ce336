// The parser property: random argument vectors through the parser in-process,
// each judged by the rules (parser_rules.h): the result, the settings and the
// exact complaints on stderr.

#include "property_rules.h"

#include "options/parse_command_line.h"
#include "titles/title_pattern.h"
#include "options/program_options.h"
#include "parser_rules.h"
#include "property_text.h"
#include "random_arguments.h"

#include <windows.h>

#include <regex>

namespace {

// The parser writes its complaints straight to the standard error handle:
// point the handle at a scratch file while it runs.
class StandardErrorCapture {
public:
    // Process id and tick count make up the name, and the file disappears when its handle is
    // closed. If it cannot be created, file_ stays invalid and the caller has to ask valid()
    // before Begin.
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

    // Begin and End must be paired, because the handle belongs to the whole process and anything
    // that asks for it in between writes to the file. SetStdHandle affects later GetStdHandle
    // calls; the C runtime's stderr does not follow it.
    void Begin()
    {
        SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        // Cuts the file to nothing at position 0; otherwise a short complaint would be followed by
        // remains of a longer one from an earlier vector.
        SetEndOfFile(file_);
        saved_ = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, file_);
    }
    std::string End()
    {
        // Put back before the file is read, so that output from here on goes to the real stderr
        // again.
        SetStdHandle(STD_ERROR_HANDLE, saved_);
        const DWORD size = GetFileSize(file_, nullptr);
        std::string bytes(size, '\0');
        // The parser's writes left the file pointer behind the last byte, so reading has to start
        // from the beginning again.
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

// The fields that differ between the parse and the rules, by name.
std::string DifferingFields(const ProgramOptions& actual, const ExpectedParse& expected)
{
    std::string differing;
    auto field = [&](const char* name, bool same) {
        if (!same) differing += std::string(" ") + name;
    };
    field("help", actual.help == expected.help);
    field("version", actual.version == expected.version);
    field("handledfaults", actual.handledfaults == expected.handledfaults);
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
    field("crashdump", actual.crashdump == expected.crashdump);
    field("report", actual.report == expected.report);
    field("frequency", actual.frequency == expected.frequency);
    field("timeout", actual.timeout == expected.timeout);
    field("x", actual.x == expected.x);
    field("y", actual.y == expected.y);
    field("width", actual.width == expected.width);
    field("height", actual.height == expected.height);
    // Widened to 64 bits so that both sides are compared at the same size.
    field("shutdownevent", static_cast<std::uint64_t>(actual.shutdownevent) == expected.shutdownevent);
    return differing;
}

}  // namespace

// Each vector is parsed for real and judged by ApplyRules on the same arguments, and one seed
// drives all the draws. A vector adds at most one disagreement, and its problem line lists
// everything that differed.
SectionReport CheckParserProperty(std::uint32_t seed, int vectors)
{
    SectionReport report("parser property");
    long long& done = report.Measure("argument vectors");
    long long& disagreements = report.Count("results that disagree with the rules");
    long long& exceptions = report.Count("exceptions out of the parser");
    StandardErrorCapture capture;
    if (!capture.valid()) {
        // Without the file nothing can be judged, so this counts as a disagreement rather than
        // leaving a report with no findings.
        ++disagreements;
        report.Problem("no scratch file for stderr");
        return report;
    }
    Randomness random(seed);
    // Settings is pointed at a local object in each pass of the loop and must be put back before
    // that object goes away.
    const ProgramOptions* previous = Settings;
    for (int index = 0; index < vectors; ++index) {
        std::vector<std::wstring> arguments;
        for (std::uint32_t count = random.Below(9); count > 0; --count) {
            // A repeated option: the later value must win.
            if (!arguments.empty() && random.Percent(15)) {
                const std::wstring& earlier = arguments[random.Below(static_cast<std::uint32_t>(arguments.size()))];
                const std::size_t equals = earlier.find(L'=');
                if (equals != std::wstring::npos) {
                    // For an earlier "--timeout=5" this adds "--timeout=" with new text. The new
                    // string is complete before push_back can move the vector's elements, so the
                    // reference to the earlier one is still good when it is read.
                    arguments.push_back(earlier.substr(0, equals + 1) + RandomText(random, TextShape{true, 6}));
                    continue;
                }
            }
            arguments.push_back(RandomArgument(random));
        }
        std::vector<std::wstring> storage = {L"quorvane.exe"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        // The pointers lead into storage, which must not grow or change from here until the
        // options have been compared. The closing null follows the convention for argv and is not
        // part of the count passed to the parser.
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);

        ProgramOptions options;
        Settings = &options;  // as the entry point publishes it before parsing
        bool result = false;
        bool threw = false;
        capture.Begin();
        try {
            result = ParseCommandLine(options, static_cast<int>(storage.size()), argv.data(), TitlePatternFault);
        } catch (...) {
            threw = true;
        }
        // Stands after the catch so that stderr is restored and the complaints are read whether or
        // not the parser threw.
        const std::string complaints = capture.End();
        Settings = previous;
        // Vectors that threw are counted too, so this figure reaches the requested number in any
        // case.
        ++done;

        // The rules get the arguments without the program name, which only the parser's argv
        // carries.
        const ExpectedParse expected = ApplyRules(arguments);
        std::string wrong;
        if (threw) {
            ++exceptions;
            wrong += " an exception escaped;";
        }
        // After an exception result is still false, so a vector that the rules accept gets this
        // note in addition to the one above.
        if (result != expected.result) wrong += " result " + std::to_string(result) + ";";
        const std::string expectedBytes = AsRedirected(expected.complaints);
        if (complaints != expectedBytes) {
            wrong += " stderr differs from the rules'" + FirstDifference(complaints, expectedBytes) + ";";
        }
        if (options.argc != static_cast<int>(storage.size()) || options.argv != argv.data()) wrong += " argc/argv;";
        // Settings are compared only when both sides accept the line; for a rejected one the
        // result and the complaints are what counts.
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
