#pragma once
// Helpers for the Windows test programs: running a program with its output
// captured, paths of the built programs, files, windows and processes.
// Every wait is bounded.

#include "argument_quoting.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
    DWORD exitCode = 0;
    std::string standardOutput;  // bytes as written
    std::string standardError;
    bool timedOut = false;       // killed after the time limit
    bool pipeHeldOpen = false;   // something of its tree still held its output open
    DWORD processId = 0;
    DWORD elapsedMs = 0;
};

// A program started with standard input empty and both outputs captured,
// which the test drives while it runs and then collects.
class CapturedRun {
public:
    explicit CapturedRun(const std::wstring& commandLine);
    ~CapturedRun();
    CapturedRun(const CapturedRun&) = delete;
    CapturedRun& operator=(const CapturedRun&) = delete;
    bool started() const { return process_ != nullptr; }
    DWORD processId() const { return processId_; }
    bool HasExited() const;
    // Waits for the end (killing the program after the limit) and collects.
    ProcessResult Finish(DWORD timeoutMs);

private:
    struct Reader {
        HANDLE pipe = nullptr;
        std::string bytes;
    };
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    DWORD startTick_ = 0;
    Reader out_, err_;
    HANDLE readers_[2] = {};
    bool finished_ = false;
    ProcessResult result_;
};

// Start-up information that hands a child these inheritable handles as its
// standard input, output and error.
STARTUPINFOW StandardStreams(HANDLE input, HANDLE output, HANDLE error);

// Runs a command line with standard input empty and both outputs captured.
ProcessResult RunCommand(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// Runs a program with the given arguments, each quoted for the splitter.
ProcessResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         DWORD timeoutMs = 60000);

// A started program that the test drives while it runs.
struct StartedProcess {
    HANDLE process = nullptr;
    DWORD processId = 0;
    ~StartedProcess();
    StartedProcess() = default;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&& other) noexcept;
    // Ends the process by its own handle if it still runs.
    void Kill();
    bool WaitExit(DWORD timeoutMs, DWORD* exitCode = nullptr);
};
StartedProcess StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);


std::wstring BinDirectory();
std::wstring ToolPath();      // quorvane.exe
std::wstring FixturePath();   // qvfixture.exe, or the one QV_FIXTURE names
std::wstring ProbePath();     // diagnostics_probe.exe

// An empty directory for one test, under the system's temporary folder.
std::wstring MakeTestDirectory(const std::wstring& name);
bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
std::vector<std::string> ReadLines(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// Text as the C runtime writes it to a redirected stream: each \n as \r\n.
std::string Crlf(const std::string& text);

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 20);

// The bound of a wait for something that must happen (a window, a report
// line, a process's end): far beyond what a loaded two-core machine needs, so
// that only a real fault runs into it.
inline constexpr DWORD kEventWaitMs = 60000;

bool IsProcessAlive(DWORD processId);
// A process as the platform lists it now; `image` without its directory.
struct ListedProcess {
    DWORD processId;
    DWORD parentId;
    std::wstring image;
};
std::vector<ListedProcess> ListProcesses();
// The entry of that process in the list, or null.
const ListedProcess* FindListedProcess(const std::vector<ListedProcess>& list, DWORD processId);
// Waits until the process has ended and the platform no longer lists it, so
// that a check by image name (as --defer does) cannot see it any more.
bool WaitUntilProcessGone(DWORD processId, DWORD timeoutMs = kEventWaitMs);
// Processes whose image file name (without directory) equals `name`, case-insensitive.
std::vector<DWORD> ProcessIdsByImageName(const std::wstring& name);

// A visible or hidden top-level window with exactly this title, or null.
HWND FindTopLevelWindow(const std::wstring& title);
// The first top-level window of that process, in the platform's order, for
// which `wanted` holds; null when none does.
HWND FindTopLevelWindowOf(DWORD processId, const std::function<bool(HWND)>& wanted);

// Every process of a supervised tree named in quorvane's verbose log.
std::vector<DWORD> TreeProcessIds(const std::string& verboseLog);
// "verbose: Return Code was N" and an empty line end the log.
bool LogEndsWithReturnCode(const std::string& log, int code);
// Empty when the file is a desktop snapshot a real reader can take (header
// fields agreeing with each other, the file's size and the desktop's size),
// else what is wrong with it.
std::string SnapshotProblem(const std::wstring& path);

// A title unique to this test run, so tests never see each other's windows.
std::wstring UniqueTitle(const std::wstring& stem);
