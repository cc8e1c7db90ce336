#include "bad_environment.h"

#include "judged_run.h"

#include <algorithm>
#include <cstdlib>

namespace {

const char kFigureCases[] = "cases";
const char kFigureWrongCase[] = "cases with a wrong exit code or message";
const std::string kReportAddressLine = "Report @ the maintainers of Quorvane (no public address yet: see the README)";

// The fatal report of VerifyOrDie for `condition`: its two lines, once, with
// nothing after them but verbose lines of other threads.
bool HasFatalReport(const std::string& standardError, const std::string& condition)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = standardError.find("\r\n"); at != std::string::npos; at = standardError.find("\r\n", start)) {
        lines.push_back(standardError.substr(start, at - start));
        start = at + 2;
    }
    if (start != standardError.size()) return false;  // a line without its end
    int found = 0;
    std::size_t position = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string head = "Terminating program on line ";
        if (line.rfind(head, 0) == 0) {
            std::size_t digits = head.size();
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            if (digits == head.size() || line.substr(digits) != ": condition " + condition) return false;
            ++found;
            position = index;
        } else if (line.rfind("Report @ ", 0) == 0 && (found == 0 || index != position + 1)) {
            return false;
        }
    }
    if (found != 1 || position + 1 >= lines.size() || lines[position + 1] != kReportAddressLine) return false;
    for (std::size_t index = position + 2; index < lines.size(); ++index) {
        if (!lines[index].empty() && lines[index].rfind("verbose: ", 0) != 0) return false;
    }
    return true;
}

std::size_t CountOccurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class EnvironmentCases {
public:
    EnvironmentCases(SectionReport& report, std::wstring directory)
        : report_(report), directory_(std::move(directory))
    {
    }

    // The snapshot path cannot be written: exit 1 with the fatal report, the
    // file as it was. A path that can never work is refused at the start
    // ("Snapshot Path"); a read-only file when the snapshot is due
    // ("CreateFile"), a file held open when it would be replaced
    // ("MoveFileEx"). Each case takes its snapshot at another ending: a
    // match, a timeout, a crash.
    void UnwritableSnapshot()
    {
        {
            const std::wstring path = directory_ + L"\\no such directory\\shot.bmp";
            RunCase scenario = SnapshotScenario("snapshot in a missing directory", SnapshotAt::Match, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "Snapshot Path"), "no Snapshot Path report");
            Expect(scenario.label, !FileExists(path), "the snapshot was written");
        }
        {
            // A directory cannot be opened as a file, on any platform.
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"a directory") + L".bmp";
            CreateDirectoryW(path.c_str(), nullptr);
            RunCase scenario = SnapshotScenario("snapshot path that names a directory", SnapshotAt::Timeout, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "Snapshot Path"), "no Snapshot Path report");
            RemoveDirectoryW(path.c_str());
        }
        {
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"read-only") + L".bmp";
            const std::string before = "not a snapshot";
            WriteFileBytes(path, before);
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
            // The tool asks for the attribute itself, so Wine run by root
            // refuses as Windows does.
            RunCase scenario = SnapshotScenario("snapshot on a read-only file", SnapshotAt::Timeout, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, HasFatalReport(result.standardError, "CreateFile"), "no CreateFile report");
            Expect(scenario.label, ReadFileBytes(path) == before, "the read-only file changed");
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
        {
            const std::wstring path = directory_ + L"\\" + UniqueRunName(L"held open") + L".bmp";
            const std::string before = "held open without sharing";
            WriteFileBytes(path, before);
            HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            RunCase scenario = SnapshotScenario("snapshot on a file held open elsewhere", SnapshotAt::Crash, path);
            ProcessResult result = RunToEnd(scenario, report_);
            Expect(scenario.label, held != INVALID_HANDLE_VALUE, "the suite could not hold the file");
            Expect(scenario.label, HasFatalReport(result.standardError, "MoveFileEx"), "no MoveFileEx report");
            if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
            Expect(scenario.label, ReadFileBytes(path) == before, "the held file changed");
            DeleteFileW(path.c_str());
        }
    }

    // A program path with spaces and non-ASCII characters: the run works.
    void OddProgramPath()
    {
        const std::wstring folder = directory_ + L"\\dir with spaces \u0422\u0451";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring copy = CopyOfFixture(folder, L"qv fixture \u4E2D\u00E9.exe");
        Expect("odd program path", !copy.empty(), "the fixture could not be copied");
        if (copy.empty()) return;
        const std::wstring title = UniqueRunName(L"Odd path");
        const std::wstring fixtureReport = directory_ + L"\\" + UniqueRunName(L"odd") + L".txt";
        RunCase scenario;
        scenario.label = "program path with spaces and non-ASCII characters";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(copy, {L"window=" + title, L"report=" + fixtureReport}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(title);
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        Expect(scenario.label, result.standardError.find(WideToUtf8(L"\"" + copy + L"\"")) != std::string::npos,
               "the path did not reach the interpreter intact");
        DeleteFileW(copy.c_str());
    }

    // A directory as the program: the interpreter cannot run it and the tree
    // ends before any match, so the run closes early with 7.
    void DirectoryAsProgram()
    {
        RunCase scenario;
        scenario.label = "a directory as the program";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 30;
        scenario.options = {L"--program=" + directory_, L"--regex=never matches this", L"--timeout=30"};
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        Expect(scenario.label, TreeProcessIds(result.standardError).size() >= 3, "the interpreters were not seen");
    }

    // Nearly two hundred live processes at once: every one is registered and
    // watched, and the run ends with 7 once all of them have ended by
    // themselves, leaving nothing. (The registry's capacity itself is tested
    // with entries of the probe's own: a tree past it is too heavy here.)
    void HundredsOfLiveProcesses()
    {
        const std::wstring folder = MakeTestDirectory(L"limit");
        // Every process reports its id to the file "q" of the working
        // directory that they all share; the short name and the count keep
        // the command under the interpreter's 8191 characters.
        constexpr int kChildren = 180;
        std::vector<std::wstring> fixture = {L"report=q", L"exit-after=60000:0"};
        for (int child = 0; child < kChildren; ++child) {
            for (const wchar_t* argument : {L"spawn", L"report=q", L"exit-after=60000:0", L"end"}) {
                fixture.push_back(argument);
            }
        }
        wchar_t saved[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, saved);
        SetCurrentDirectoryW(folder.c_str());
        ++report_.Measure(kFigureCases);
        RunCase scenario;
        scenario.label = "180 processes at once";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 240;
        scenario.options = Join(FixtureOptions(FixturePath(), fixture), {L"--regex=never matches this", L"--timeout=240"});
        CapturedRun run(CommandLineOf(scenario));
        ProcessResult result = run.Finish(RunLimitMs(scenario));
        SetCurrentDirectoryW(saved);
        PendingTreeCheck check = JudgeRun(scenario, result, report_);
        std::vector<DWORD> started;
        for (const std::string& line : ReadLines(folder + L"\\q")) {
            if (line.rfind("started ", 0) == 0) started.push_back(std::strtoul(line.c_str() + 8, nullptr, 10));
        }
        check.ids.insert(check.ids.end(), started.begin(), started.end());
        FinishTreeCheck(check, report_, kEventWaitMs);
        // The target ends itself after 60 s, whether or not it has started
        // every child by then; every process that did start was watched.
        const std::vector<DWORD> registered = TreeProcessIds(result.standardError);
        std::size_t unregistered = 0;
        for (DWORD id : started) {
            if (std::find(registered.begin(), registered.end(), id) == registered.end()) ++unregistered;
        }
        Expect(scenario.label, unregistered == 0, "a started process was never registered");
        // How many start within the target's minute depends on the machine's load.
        report_.Note("180 processes at once: " + std::to_string(started.size()) +
                     " started within the target's minute, every one registered");
        Expect(scenario.label, result.standardError.find("Report @") == std::string::npos, "a fatal report");
    }

    // Thousands of debug strings and first-chance exceptions: every one is
    // seen and passed on, and the run ends normally.
    void DebugEventFlood()
    {
        constexpr int kEach = 20000;
        const std::wstring title = UniqueRunName(L"After the flood");
        const std::wstring fixtureReport = directory_ + L"\\" + UniqueRunName(L"flood") + L".txt";
        RunCase scenario;
        scenario.label = "OutputDebugString and first-chance exception flood";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 120;
        const std::vector<std::wstring> target = {L"odsflood=" + std::to_wstring(kEach),
                                                  L"exceptions=" + std::to_wstring(kEach), L"window=" + title,
                                                  L"report=" + fixtureReport};
        scenario.options = Join(FixtureOptions(FixturePath(), target),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1",
                                 L"--timeout=120"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(title);
        ++report_.Measure(kFigureCases);
        ProcessResult result = RunToEnd(scenario, report_);
        const std::size_t strings = CountOccurrences(result.standardError, "verbose: OUTPUT_DEBUG_STRING_EVENT - ");
        const std::size_t exceptions = CountOccurrences(
            result.standardError, "verbose: EXCEPTION_(0xe0000001) (unrecognized, passing through)\r\n");
        Expect(scenario.label, strings == kEach, "saw " + std::to_string(strings) + " debug strings");
        Expect(scenario.label, exceptions == kEach, "saw " + std::to_string(exceptions) + " exceptions");
    }

private:
    enum class SnapshotAt { Match, Timeout, Crash };

    // A run that ends with 1 because its snapshot cannot be written to `path`.
    RunCase SnapshotScenario(const std::string& label, SnapshotAt when, const std::wstring& path)
    {
        const std::wstring title = UniqueRunName(L"Snapshot");
        std::vector<std::wstring> target = {L"window=" + title};
        std::vector<std::wstring> options;
        switch (when) {
        case SnapshotAt::Match:
            options = {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30",
                       L"--regexsnapshot=" + path};
            break;
        case SnapshotAt::Timeout:
            options = {L"--regex=never matches this", L"--timeout=2", L"--timeoutsnapshot=" + path};
            break;
        case SnapshotAt::Crash:
            target.push_back(L"crash-after=300");
            options = {L"--regex=never matches this", L"--timeout=30", L"--crashsnapshot=" + path};
            break;
        }
        return FatalScenario(label, Join(FixtureOptions(FixturePath(), target), options));
    }

    RunCase FatalScenario(const std::string& label, std::vector<std::wstring> options)
    {
        ++report_.Measure(kFigureCases);
        RunCase scenario;
        scenario.label = label;
        scenario.expectedCode = 1;
        scenario.options = std::move(options);
        for (const std::wstring& option : scenario.options) {
            if (option.rfind(L"--timeout=", 0) != 0) continue;
            scenario.timeoutSeconds = std::wcstoul(option.c_str() + 10, nullptr, 10);
        }
        return scenario;
    }

    void Expect(const std::string& label, bool holds, const std::string& otherwise)
    {
        if (holds) return;
        ++report_.Count(kFigureWrongCase);
        report_.Problem(label + ": " + otherwise);
    }

    SectionReport& report_;
    std::wstring directory_;
};

}  // namespace

SectionReport MeasureBadEnvironment(const EnvironmentPlan& plan)
{
    SectionReport report("bad environment");
    report.Measure(kFigureCases);
    report.Count(kFigureWrongCase);
    DeclareRunFigures(report);
    EnvironmentCases cases(report, MakeTestDirectory(L"environment"));
    for (int repeat = 0; repeat < plan.repeats; ++repeat) {
        if (plan.deadline.Passed()) {
            ++report.Count(kFigureNotRun);
            break;
        }
        cases.UnwritableSnapshot();
        cases.OddProgramPath();
        cases.DirectoryAsProgram();
        cases.HundredsOfLiveProcesses();
        cases.DebugEventFlood();
    }
    return report;
}
