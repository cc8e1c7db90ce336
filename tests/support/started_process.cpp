/*
 * Starts a program and ties its life to one owning object, which ends it when destroyed. Ownership
 * of the process handle moves with the object, and a null handle stands for a program that did not
 * start, was moved away or was already ended.
 */
#include "started_process.h"

#include "argument_quoting.h"
#include "platform/start_refusal.h"

StartedProcess::~StartedProcess()
{
    Kill();
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : process(other.process), processId(other.processId)
{
    // Without this the source's destructor would end the process that has just changed owner.
    other.process = nullptr;
}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept
{
    if (this != &other) {
        // The process held so far is ended first, or its handle would be lost.
        Kill();
        process = other.process;
        processId = other.processId;
        other.process = nullptr;
    }
    return *this;
}

void StartedProcess::Kill()
{
    if (process == nullptr) return;
    // A program that has already ended keeps its own exit code; one still running gets 0xDEAD.
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
    process = nullptr;
}

bool StartedProcess::WaitExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (process == nullptr || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode != nullptr) GetExitCodeProcess(process, exitCode);
    return true;
}

DWORD CreateProcessRetryingRefusal(std::vector<wchar_t>& commandLine, BOOL inheritHandles, STARTUPINFOW& startup,
                                   PROCESS_INFORMATION& info)
{
    return RetryRefusedStart(
        [&](DWORD& failure) {
            if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr, nullptr,
                               &startup, &info)) {
                return true;
            }
            // Read at once, before another call can replace the error.
            failure = GetLastError();
            return false;
        },
        [] {});
}

StartedProcess StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    StartedProcess started;
    std::wstring commandLine = JoinCommandLine(program, arguments);
    // CreateProcessW may write into the command line, so it gets a writable copy.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessRetryingRefusal(line, FALSE, startup, info) == 0) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
        started.processId = info.dwProcessId;
    }
    return started;
}
