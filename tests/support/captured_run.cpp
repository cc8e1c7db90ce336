#include "captured_run.h"

#include "argument_quoting.h"
#include "started_process.h"

#include <string>
#include <utility>

// Shared by the reading thread and the run, and freed by the last of the two
// to let go of it.
struct PipeReader {
    HANDLE pipe = nullptr;
    CRITICAL_SECTION lock;
    std::string bytes;
    volatile LONG owners = 2;
};

namespace {

PipeReader* NewPipeReader(HANDLE pipe)
{
    auto* reader = new PipeReader;
    reader->pipe = pipe;
    InitializeCriticalSection(&reader->lock);
    return reader;
}

void ReleasePipeReader(PipeReader* reader)
{
    if (reader == nullptr || InterlockedDecrement(&reader->owners) != 0) return;
    if (reader->pipe != nullptr) CloseHandle(reader->pipe);
    DeleteCriticalSection(&reader->lock);
    delete reader;
}

std::string CopyPipeBytes(PipeReader* reader)
{
    EnterCriticalSection(&reader->lock);
    std::string bytes = reader->bytes;
    LeaveCriticalSection(&reader->lock);
    return bytes;
}

// Appends the pipe's bytes under the reader's lock until the pipe's writers
// are gone, then lets go of its share.
DWORD WINAPI ReadPipe(void* parameter)
{
    auto* reader = static_cast<PipeReader*>(parameter);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        EnterCriticalSection(&reader->lock);
        reader->bytes.append(buffer, read);
        LeaveCriticalSection(&reader->lock);
    }
    ReleasePipeReader(reader);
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
    HANDLE outRead = nullptr, errRead = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    out_ = NewPipeReader(outRead);
    err_ = NewPipeReader(errRead);
    HANDLE input = InheritableNul();
    STARTUPINFOW startup = StandardStreams(input, outWrite, errWrite);
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    startTick_ = GetTickCount();
    startError_ = CreateProcessRetryingRefusal(line, TRUE, startup, info);
    if (startError_ == 0) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        processId_ = info.dwProcessId;
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    readers_[0] = CreateThread(nullptr, 0, ReadPipe, out_, 0, nullptr);
    readers_[1] = CreateThread(nullptr, 0, ReadPipe, err_, 0, nullptr);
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
    // A reader still waiting then is left to end with the pipe: a thread
    // ended from outside may die inside the heap, and take the test program
    // down later.
    if (WaitForMultipleObjects(2, readers_, TRUE, 15000) != WAIT_OBJECT_0) result_.pipeHeldOpen = true;
    result_.standardOutput = CopyPipeBytes(out_);
    // A start that was refused says so where the program's words would be.
    result_.standardError =
        started() ? CopyPipeBytes(err_) : "CreateProcess failed with error " + std::to_string(startError_);
    for (HANDLE handle : {readers_[0], readers_[1], process_}) {
        if (handle != nullptr) CloseHandle(handle);
    }
    process_ = nullptr;
    ReleasePipeReader(out_);
    ReleasePipeReader(err_);
    out_ = err_ = nullptr;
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
