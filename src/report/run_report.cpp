/*
 * Collects what is known about a finished run into one RunReportInput, renders it as JUnit XML or
 * JSON by the report path's extension, and writes the result. The document is complete in memory
 * before WriteFileReplacing is called, so rendering never leaves a half-written file.
 */
#include "report/run_report.h"

#include "capture/snapshot_file.h"
#include "diagnostics/diagnostics.h"
#include "outcome/return_code.h"
#include "titles/window_check.h"

#include <algorithm>

namespace {

bool EndsWithXml(const std::wstring& path)
{
    static const wchar_t kExtension[] = L".xml";
    const std::size_t length = 4;
    if (path.size() < length) return false;
    for (std::size_t index = 0; index < length; ++index) {
        wchar_t c = path[path.size() - length + index];
        // Folds ASCII capitals only, so "run.XML" counts as XML whatever the locale.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != kExtension[index]) return false;
    }
    return true;
}

}  // namespace

const wchar_t* OutcomeName(int code)
{
    switch (code) {
    case Success: return L"success";
    case InternalError: return L"internal_error";
    case TimedOut: return L"timeout";
    case ForcedClose: return L"forced_close";
    case Crashed: return L"crash";
    case ClosedEarly: return L"closed_early";
    case DeferCanceled: return L"defer_canceled";
    case kInterruptedExitCode: return L"interrupted";
    default: return L"other";
    }
}

RunReportInput GatherRunReport(const ProgramOptions& settings, int code, const std::wstring& line)
{
    RunReportInput input;
    // Only the address is kept: the settings must outlive the gathered input.
    input.settings = &settings;
    input.code = code;
    input.line = line;
    // Taken before the rest is gathered, so that this work does not count in the run's duration.
    GetSystemTimeAsFileTime(&input.endedAt);
    input.record = CopyRunRecord();
    input.decided = RunOutcomeDecided();
    // Without a decided outcome, ending keeps its default, which means nothing then: a reader has
    // to check decided first.
    if (input.decided) input.ending = DecidedRunEnding();
    // A crash site is told only for an exception that counted.
    input.crash = RecordedCrashSite();
    input.crashed = input.crash.code != 0;
    input.targetExited = TargetExitCode(input.targetExitCode);
    input.titleMatched = TitleMatched();
    input.closeRequested = CloseRequested();
    input.windowPlaced = WindowPlaced;
    if (settings.verbose) input.verboseTail = VerboseLogTail();
    return input;
}

bool WriteRunReport(const ProgramOptions& settings, int code, const std::wstring& line, std::wstring& failure)
{
    if (settings.report.empty()) return true;
    const RunReportInput input = GatherRunReport(settings, code, line);
    const std::string document = EndsWithXml(settings.report) ? JunitRunReport(input) : JsonRunReport(input);
    return WriteFileReplacing(settings.report, failure, [&document](HANDLE file) -> DWORD {
        std::size_t written = 0;
        while (written < document.size()) {
            // The minimum is taken in size_t, before the narrowing to DWORD. Chunks hold at most 1
            // MiB, so a document of 2.5 MiB takes at least three writes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(document.size() - written, 1u << 20));
            DWORD wrote = 0;
            if (!WriteFile(file, document.data() + written, chunk, &wrote, nullptr)) return GetLastError();
            // A write that succeeds with no bytes would make this loop run forever, so it ends as
            // an error.
            if (wrote == 0) return ERROR_WRITE_FAULT;
            // Advances by what was really written: after a short write the next chunk starts where
            // that one stopped.
            written += wrote;
        }
        return ERROR_SUCCESS;
    });
}
