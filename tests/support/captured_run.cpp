#include "captured_run.h"

#include "argument_quoting.h"

#include <utility>

namespace {

DWORD WINAPI ReadPipe(void* parameter)
{
    auto& reader = *static_cast<std::pair<HANDLE, std::string*>*>(parameter);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(reader.first, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        reader.second->append(buffer, read);
    }
    delete &reader;
    return 0;
}

HANDLE InheritableNul()
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

STARTUPINFOW StandardStreams(HANDLE input, HANDLE output, HANDLE error)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    return startup;
}

CapturedRun::CapturedRun(const std::wstring& commandLine)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    CreatePipe(&out_.pipe, &outWrite, &inherit, 0);
    CreatePipe(&err_.pipe, &errWrite, &inherit, 0);
    SetHandleInformation(out_.pipe, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_.pipe, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = InheritableNul();
    STARTUPINFOW startup = StandardStreams(input, outWrite, errWrite);
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    startTick_ = GetTickCount();
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        processId_ = info.dwProcessId;
    } else {
        startError_ = GetLastError();
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    readers_[0] = CreateThread(nullptr, 0, ReadPipe, new std::pair<HANDLE, std::string*>(out_.pipe, &out_.bytes), 0, nullptr);
    readers_[1] = CreateThread(nullptr, 0, ReadPipe, new std::pair<HANDLE, std::string*>(err_.pipe, &err_.bytes), 0, nullptr);
}

CapturedRun::~CapturedRun()
{
    if (!finished_) Finish(0);
}

bool CapturedRun::HasExited() const
{
    return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

ProcessResult CapturedRun::Finish(DWORD timeoutMs)
{
    if (finished_) return result_;
    finished_ = true;
    if (process_ == nullptr) {
        result_.exitCode = 0xFFFFFFFF;
        result_.standardError = "CreateProcess failed";
    } else {
        result_.processId = processId_;
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            result_.timedOut = true;
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 10000);
        }
        result_.elapsedMs = GetTickCount() - startTick_;
        GetExitCodeProcess(process_, &result_.exitCode);
    }
    // Whatever of its tree is still alive would hold the pipes open; the
    // platform's own ending of the tree may take a while on a loaded machine.
    if (WaitForMultipleObjects(2, readers_, TRUE, 15000) != WAIT_OBJECT_0) {
        result_.pipeHeldOpen = true;
        TerminateThread(readers_[0], 0);
        TerminateThread(readers_[1], 0);
    }
    for (HANDLE handle : {readers_[0], readers_[1], out_.pipe, err_.pipe, process_}) {
        if (handle != nullptr) CloseHandle(handle);
    }
    process_ = nullptr;
    result_.standardOutput = out_.bytes;
    result_.standardError = err_.bytes;
    return result_;
}

ProcessResult RunCommand(const std::wstring& commandLine, DWORD timeoutMs)
{
    CapturedRun run(commandLine);
    return run.Finish(timeoutMs);
}

ProcessResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         DWORD timeoutMs)
{
    return RunCommand(JoinCommandLine(program, arguments), timeoutMs);
}
