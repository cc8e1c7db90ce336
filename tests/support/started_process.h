#pragma once
// A program that the test starts and drives while it runs, ended by its own
// handle.

#include <windows.h>

#include <string>
#include <vector>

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

// CreateProcessW of the NUL-terminated command line, made again while Wine
// refuses the start for a moment: such a start ran nothing of the program, and
// a test of the tool must not fail for a process the platform dropped on a
// loaded machine. 0, or the last attempt's error.
DWORD CreateProcessRetryingRefusal(std::vector<wchar_t>& commandLine, BOOL inheritHandles, STARTUPINFOW& startup,
                                   PROCESS_INFORMATION& info);
