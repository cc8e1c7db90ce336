// The nested executive run (shutdownevent non-zero), started directly: the
// command text it hands to the interpreter, the target really started through
// the interpreter, non-Latin-1 text arriving intact, and the process still
// waiting after the target has ended.

#include <doctest.h>

#include "debugged_start.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

constexpr DWORD kEventLimitMs = kEventWaitMs;
const std::string kWaitingLine = "verbose: Waiting indefinitely, must kill this thread\r\n";

// A parent id is a number the platform hands out again: a process older than
// the one that now has its parent's id (one of Wine's services, say) is no
// child of it, and would never end with the run.
std::vector<DWORD> LiveDescendants(DWORD root)
{
    const std::vector<ListedProcess> list = ListProcesses();
    std::vector<DWORD> found;
    std::vector<DWORD> parents = {root};
    while (!parents.empty()) {
        DWORD parent = parents.back();
        parents.pop_back();
        const ULONGLONG parentStart = ProcessStartTime(parent);
        for (const ListedProcess& entry : list) {
            if (entry.parentId != parent || entry.processId == root || !IsProcessAlive(entry.processId)) continue;
            const ULONGLONG start = ProcessStartTime(entry.processId);
            if (parentStart != 0 && start != 0 && start < parentStart) continue;
            found.push_back(entry.processId);
            parents.push_back(entry.processId);
        }
    }
    return found;
}

// Ends a process by its id, as a user or a supervisor would from outside.
bool EndProcessById(DWORD processId, UINT exitCode)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return false;
    bool ended = TerminateProcess(process, exitCode) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// quorvane.exe started with its standard output and error going to files, so
// that the test can read them while the process keeps running.
class NestedExecutive {
public:
    NestedExecutive(const std::vector<std::wstring>& arguments, const std::wstring& directory)
        : outputPath_(directory + L"\\stdout.txt"), errorPath_(directory + L"\\stderr.txt")
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE output = CreateFileW(outputPath_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE error = CreateFileW(errorPath_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE input = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup = StandardStreams(input, output, error);
        // The nested executive runs only for a supervisor: debugged, with the
        // event it inherited named by --shutdownevent.
        const DebuggedStart started = StartDebuggedWithEvent(ToolPath(), arguments, startup);
        process_ = started.process;
        processId_ = started.processId;
        commandLine_ = started.commandLine;
        CloseHandle(output);
        CloseHandle(error);
        CloseHandle(input);
    }

    ~NestedExecutive()
    {
        // Whatever a failed case left behind: the interpreters and the target
        // first, then the nested executive itself.
        if (process_ == nullptr) return;
        for (DWORD descendant : LiveDescendants(processId_)) EndProcessById(descendant, 0xDEAD);
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }

    NestedExecutive(const NestedExecutive&) = delete;
    NestedExecutive& operator=(const NestedExecutive&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD processId() const { return processId_; }
    const std::wstring& commandLine() const { return commandLine_; }
    std::string Output() const { return ReadFileBytes(outputPath_); }
    std::string Errors() const { return ReadFileBytes(errorPath_); }
    // The log but for the lines of an interpreter's start that Wine refused
    // for a moment on a loaded machine: the nested executive says so in one
    // line and tries again, which is its own rule; the cases here check the
    // rest of the log, which a refusal leaves as it is.
    std::string ErrorsBesideRefusals() const
    {
        const std::string log = Errors();
        std::string kept;
        for (std::size_t start = 0; start < log.size();) {
            std::size_t end = log.find('\n', start);
            end = end == std::string::npos ? log.size() : end + 1;
            const std::string line = log.substr(start, end - start);
            if (line.find("refused for a moment: trying again") == std::string::npos) kept += line;
            start = end;
        }
        return kept;
    }
    // Still running after a moment's grace: it has not ended on its own.
    bool StillWaiting() const { return WaitForSingleObject(process_, 500) == WAIT_TIMEOUT; }
    bool WaitForErrorsContaining(const std::string& text) const
    {
        return WaitUntil([&] { return Errors().find(text) != std::string::npos; }, kEventLimitMs);
    }
    // Reads the exit code after the end, to tell an outside end from its own.
    DWORD ExitCode() const
    {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    std::wstring outputPath_;
    std::wstring errorPath_;
    std::wstring commandLine_;
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

std::string VerboseLine(const std::wstring& text)
{
    return Crlf("verbose: " + WideToUtf8(text) + "\n");
}

std::string TrimRight(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// The interpreter's command starts so: an interpreter defines PROMPT when it
// finds none, and the second one removes it again when this environment has
// none.
std::wstring CommandStart()
{
    const bool promptDefined = GetEnvironmentVariableW(L"PROMPT", nullptr, 0) > 0;
    return promptDefined ? L"cmd /d /v:off /s /c ^\"^\"" : L"cmd /d /v:off /s /c ^\"set PROMPT=^&^\"";
}

// A path the interpreter's command writes as it is: the expected texts below
// are spelled out by hand for such paths.
bool PlainForInterpreter(const std::wstring& text)
{
    return text.find_first_of(L"^&|<>()\"%!") == std::wstring::npos;
}

}  // namespace

TEST_CASE("nested executive: cmd.exe writes a file with a non-Latin-1 name, exact verbose lines, still waiting")
{
    const std::wstring directory = MakeTestDirectory(L"nested-cmd");
    const std::wstring target = directory + L"\\привет_你好.txt";
    REQUIRE(PlainForInterpreter(target));
    const std::wstring args = L"/c echo hi> " + target;
    NestedExecutive nested({L"--shutdownevent=1A4", L"--program=cmd.exe", L"--args=" + args, L"--verbose=1"},
                           directory);
    REQUIRE(nested.started());

    // The interpreter's chain has run the target and ended...
    REQUIRE(nested.WaitForErrorsContaining(kWaitingLine));
    CHECK(TrimRight(ReadFileBytes(target)) == "hi");
    // ...and the nested executive waits on.
    CHECK(nested.StillWaiting());
    CHECK(LiveDescendants(nested.processId()).empty());

    REQUIRE(EndProcessById(nested.processId(), 0x51));
    CHECK(nested.ExitCode() == 0x51);
    // One caret per interpreter before the redirection: the target, itself an
    // interpreter, is the one that writes the file.
    const std::wstring command = CommandStart() + L"cmd.exe^\" /c echo hi^^^> " + target + L"^\"";
    CHECK(nested.ErrorsBesideRefusals() == VerboseLine(L"Done processing command line args for " + nested.commandLine()) +
                                 VerboseLine(L"system(" + command + L") starting...") +
                                 VerboseLine(L"system(" + command + L") returned with result 0") + kWaitingLine);
    CHECK(nested.Output().empty());
}

TEST_CASE("nested executive: the target is the interpreter's grandchild, its arguments intact")
{
    const std::wstring directory = MakeTestDirectory(L"nested-fixture");
    const std::wstring report = directory + L"\\отчёт 报告.txt";
    const std::wstring args = L"report=\"" + report + L"\" stay";
    NestedExecutive nested({L"--shutdownevent=0x1a4", L"--program=" + FixturePath(), L"--args=" + args,
                            L"--verbose=1"},
                           directory);
    REQUIRE(nested.started());

    // The fixture reports "started PID" to the file named in its arguments.
    DWORD targetId = 0;
    REQUIRE(WaitUntil(
        [&] {
            for (const std::string& line : ReadLines(report)) {
                if (line.rfind("started ", 0) == 0) targetId = std::stoul(line.substr(8));
            }
            return targetId != 0;
        },
        kEventLimitMs));

    // nested executive -> interpreter of system() -> interpreter of "cmd /c" -> target
    {
        const std::vector<ListedProcess> list = ListProcesses();
        const ListedProcess* targetEntry = FindListedProcess(list, targetId);
        REQUIRE(targetEntry != nullptr);
        CHECK(lstrcmpiW(targetEntry->image.c_str(), L"qvfixture.exe") == 0);
        const ListedProcess* innerShell = FindListedProcess(list, targetEntry->parentId);
        REQUIRE(innerShell != nullptr);
        CHECK(lstrcmpiW(innerShell->image.c_str(), L"cmd.exe") == 0);
        const ListedProcess* outerShell = FindListedProcess(list, innerShell->parentId);
        REQUIRE(outerShell != nullptr);
        CHECK(lstrcmpiW(outerShell->image.c_str(), L"cmd.exe") == 0);
        CHECK(outerShell->parentId == nested.processId());
    }

    REQUIRE(PlainForInterpreter(FixturePath() + report));
    const std::wstring command =
        CommandStart() + FixturePath() + L"^\" report=^^^\"" + report + L"^^^\" stay^\"";
    const std::string startingLines = VerboseLine(L"Done processing command line args for " + nested.commandLine()) +
                                      VerboseLine(L"system(" + command + L") starting...");
    CHECK(nested.ErrorsBesideRefusals() == startingLines);

    // The target ends; the interpreters end with it; the nested executive does not.
    REQUIRE(EndProcessById(targetId, 42));
    REQUIRE(nested.WaitForErrorsContaining(kWaitingLine));
    CHECK(nested.StillWaiting());
    CHECK(LiveDescendants(nested.processId()).empty());

    REQUIRE(EndProcessById(nested.processId(), 0x51));
    CHECK(nested.ExitCode() == 0x51);
    // The interpreter hands the target's exit code back to system().
    CHECK(nested.ErrorsBesideRefusals() == startingLines + VerboseLine(L"system(" + command + L") returned with result 42") +
                                 kWaitingLine);
    CHECK(nested.Output().empty());
}

TEST_CASE("nested executive: empty args leave nothing after the quoted program")
{
    const std::wstring directory = MakeTestDirectory(L"nested-empty-args");
    // The fixture without arguments has nothing to do and exits with 0.
    NestedExecutive nested({L"--verbose=1", L"--program=" + FixturePath(), L"--shutdownevent=FFFFFFFF"}, directory);
    REQUIRE(nested.started());
    REQUIRE(nested.WaitForErrorsContaining(kWaitingLine));
    CHECK(nested.StillWaiting());
    REQUIRE(EndProcessById(nested.processId(), 0x51));
    REQUIRE(PlainForInterpreter(FixturePath()));
    const std::wstring command = CommandStart() + FixturePath() + L"^\"^\"";
    CHECK(nested.ErrorsBesideRefusals() == VerboseLine(L"Done processing command line args for " + nested.commandLine()) +
                                 VerboseLine(L"system(" + command + L") starting...") +
                                 VerboseLine(L"system(" + command + L") returned with result 0") + kWaitingLine);
}

TEST_CASE("nested executive without verbose: the target runs, nothing is written, it still waits")
{
    const std::wstring directory = MakeTestDirectory(L"nested-quiet");
    const std::wstring target = directory + L"\\тихо 静か.txt";
    NestedExecutive nested({L"--shutdownevent=1A4", L"--program=cmd.exe", L"--args=/c echo quiet> \"" + target + L"\""},
                           directory);
    REQUIRE(nested.started());
    REQUIRE(WaitUntil([&] { return TrimRight(ReadFileBytes(target)) == "quiet"; }, kEventLimitMs));
    // Once the interpreters are gone, system() has returned and everything the
    // run would ever print has been printed.
    REQUIRE(WaitUntil([&] { return LiveDescendants(nested.processId()).empty(); }, kEventLimitMs));
    CHECK(nested.StillWaiting());
    REQUIRE(EndProcessById(nested.processId(), 0x51));
    CHECK(nested.Errors().empty());
    CHECK(nested.Output().empty());
}
