/*
 * Runs a command line with its standard output and error joined in one pipe and keeps each
 * non-empty line with the time it arrived. RunStamped starts the process and a reader thread,
 * waits for the process, then for the reader to meet the pipe's end, and only then takes the
 * lines; that order is what lets the two threads share the reader without a lock. StampOf searches
 * the lines afterwards, in order of arrival.
 */
#include "stamped_run.h"

#include "bench_clock.h"
#include "bench_common.h"

namespace {

struct PipeReader {
    HANDLE pipe;
    std::vector<StampedLine> lines;
};

DWORD WINAPI ReadLines(void* parameter)
{
    PipeReader& reader = *static_cast<PipeReader*>(parameter);
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(reader.pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        // Taken once per read, before the splitting: lines that arrive in one chunk share a stamp,
        // and a line spread over two reads gets the stamp of the read that brought its newline.
        const std::uint64_t stamp = PreciseNow();
        pending.append(buffer, read);
        for (std::size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string text = pending.substr(0, newline);
            // CRLF and LF endings give the same text, and blank lines are dropped: "a\r\n\r\nb\n"
            // yields "a" and "b".
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (!text.empty()) reader.lines.push_back({stamp, text});
            pending.erase(0, newline + 1);
        }
    }
    return 0;
}

}  // namespace

bool RunStamped(const std::wstring& commandLine, StampedRun& run, std::string& why)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
        why = "no pipe";
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // CreateProcessW may write to the command line it is given, so it gets a mutable, terminated
    // copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION started = {};
    run.launch = PreciseNow();
    const BOOL created = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &started);
    // The parent's write end has to go before the reader is waited for: while it stays open,
    // ReadFile never sees the pipe end.
    CloseHandle(writeEnd);
    if (!created) {
        CloseHandle(readEnd);
        why = "could not start (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(started.hThread);
    // Left to the process's end if the pipe never ends (a process of the
    // tree outlived the run): the reader still uses it.
    auto* reader = new PipeReader{readEnd, {}};
    HANDLE thread = CreateThread(nullptr, 0, ReadLines, reader, 0, nullptr);
    const DWORD waited = WaitForSingleObject(started.hProcess, kRunLimitMs);
    run.end = PreciseNow();
    if (waited != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
    GetExitCodeProcess(started.hProcess, &run.exitCode);
    CloseHandle(started.hProcess);
    // The pipe ends once the last process of the tree holding it is gone.
    if (thread == nullptr || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
        why = "the tree's standard error did not end";
        return false;
    }
    CloseHandle(thread);
    CloseHandle(readEnd);
    run.lines = std::move(reader->lines);
    delete reader;
    if (waited != WAIT_OBJECT_0) why = "still running after its limit";
    return waited == WAIT_OBJECT_0;
}

std::uint64_t StampOf(const StampedRun& run, const std::string& text)
{
    for (const StampedLine& line : run.lines) {
        if (line.text.find(text) != std::string::npos) return line.stamp;
    }
    return 0;
}
