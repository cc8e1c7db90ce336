#pragma once
// A program run with standard input empty and both outputs captured.

#include <windows.h>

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

// One output's bytes, read by a thread of its own.
struct PipeReader;

// A program started with standard input empty and both outputs captured,
// which the test drives while it runs and then collects.
class CapturedRun {
public:
    explicit CapturedRun(const std::wstring& commandLine);
    ~CapturedRun();
    CapturedRun(const CapturedRun&) = delete;
    CapturedRun& operator=(const CapturedRun&) = delete;
    bool started() const { return process_ != nullptr; }
    // CreateProcess's error when the start was refused, else 0.
    DWORD startError() const { return startError_; }
    DWORD processId() const { return processId_; }
    bool HasExited() const;
    // Waits for the end (killing the program after the limit) and collects.
    ProcessResult Finish(DWORD timeoutMs);

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    DWORD startError_ = 0;
    DWORD startTick_ = 0;
    PipeReader* out_ = nullptr;
    PipeReader* err_ = nullptr;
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
