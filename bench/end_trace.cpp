#include "bench_figures.h"

#include "bench_common.h"

#include <cstdio>

// ---- the end trace -----------------------------------------------------
//
// Not a figure: where the end of a run goes. One quorvane run with verbose
// on, its standard error read through a pipe and each line stamped on the
// shared clock as it arrives; printed against the target's exit stamp.

namespace {

constexpr int kTracedRuns = 3;

struct StampedLine {
    std::uint64_t stamp;
    std::string text;
};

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
        const std::uint64_t stamp = PreciseNow();
        pending.append(buffer, read);
        for (std::size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string text = pending.substr(0, newline);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (!text.empty()) reader.lines.push_back({stamp, text});
            pending.erase(0, newline + 1);
        }
    }
    return 0;
}

bool TraceOneRun(int run, std::vector<std::string>& out)
{
    const std::wstring stampsPath = WorkFile(L"stamps-trace.txt");
    DeleteFileW(stampsPath.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = QuorvaneCommand(QuoteArgument(L"stamps=" + stampsPath), {L"--verbose=on"});
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION started = {};
    const std::uint64_t launch = PreciseNow();
    const BOOL created = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &started);
    CloseHandle(writeEnd);
    if (!created) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(started.hThread);
    // Left to the process's end if the pipe never ends (a process of the
    // tree outlived the run): the reader still uses it.
    auto* reader = new PipeReader{readEnd, {}};
    HANDLE thread = CreateThread(nullptr, 0, ReadLines, reader, 0, nullptr);
    const DWORD waited = WaitForSingleObject(started.hProcess, kRunLimitMs);
    const std::uint64_t end = PreciseNow();
    if (waited != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    // The pipe ends once the last process of the tree holding it is gone.
    if (thread == nullptr || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
        Fail("end trace: the tree's standard error did not end");
        return false;
    }
    CloseHandle(thread);
    CloseHandle(readEnd);
    const std::vector<StampedLine> lines = std::move(reader->lines);
    delete reader;
    TargetStamps stamps;
    if (waited != WAIT_OBJECT_0 || !ReadTargetStamps(stampsPath, stamps)) return false;

    char text[512];
    std::snprintf(text, sizeof text, "  run %d: launch %+.2f ms, target start %+.2f ms, target exit 0.00 ms, end %+.2f ms",
                  run + 1, StampDifferenceMs(launch, stamps.exit), StampDifferenceMs(stamps.start, stamps.exit),
                  StampDifferenceMs(end, stamps.exit));
    out.push_back(text);
    // The start, against the launch: where the first processes come up.
    for (const StampedLine& line : lines) {
        if (line.stamp > stamps.start) break;
        const bool landmark = line.text.find("CREATE_PROCESS") != std::string::npos ||
                              line.text.find("DebugLoopMain") != std::string::npos ||
                              line.text.find("starting...") != std::string::npos;
        if (!landmark) continue;
        std::snprintf(text, sizeof text, "    launch %+8.2f ms  %s", StampDifferenceMs(line.stamp, launch),
                      line.text.substr(0, 100).c_str());
        out.push_back(text);
    }
    std::snprintf(text, sizeof text, "    launch %+8.2f ms  (the target's first instruction of main)",
                  StampDifferenceMs(stamps.start, launch));
    out.push_back(text);
    for (const StampedLine& line : lines) {
        const double offset = StampDifferenceMs(line.stamp, stamps.exit);
        // The end, and the last moments before it.
        if (offset < -2.0) continue;
        std::snprintf(text, sizeof text, "    %+8.2f ms  %s", offset, line.text.c_str());
        out.push_back(text);
    }
    std::snprintf(text, sizeof text, "    %+8.2f ms  (the supervisor has ended)", StampDifferenceMs(end, stamps.exit));
    out.push_back(text);
    return true;
}

}  // namespace

std::vector<std::string> EndTrace()
{
    std::vector<std::string> out = {"Trace: quorvane --verbose=on, its lines stamped as they arrive; the start against "
                                    "the launch, the end against the target's exit (ms)"};
    for (int run = 0; run < kTracedRuns; ++run) {
        if (!TraceOneRun(run, out)) Fail("end trace: run " + std::to_string(run + 1) + " failed");
    }
    return out;
}
