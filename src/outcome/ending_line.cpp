/*
 * Builds the sentence that explains a finished run from the decided ending and the facts recorded
 * beside it, such as the crash site, the exit codes and the refused process counts. RunEndingLine
 * picks the wording by ending and leaves a crash to CrashLine. It only reads that state, so the
 * ending has to be decided first: until then the kind may still hold its initial value, Crash.
 * File paths, the image and the module pass through EscapeControlCharacters before they enter the
 * line.
 */
#include "outcome/ending_line.h"

#include "diagnostics/control_characters.h"
#include "outcome/run_outcome.h"


namespace {

// "0x" and upper-case digits, at least `digits` of them.
std::wstring Hex(std::uintptr_t value, int digits)
{
    std::wstring text;
    // Runs at least once, so zero still yields a digit: Hex(0, 1) is "0x0", and Hex(0x1A, 8) is
    // padded to "0x0000001A".
    do {
        text.insert(text.begin(), L"0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < static_cast<std::size_t>(digits)) text.insert(0, digits - text.size(), L'0');
    return L"0x" + text;
}

// Codes a process ends with after a fault or a status read in hexadecimal,
// as Windows writes them; the ones programs choose in decimal.
std::wstring ExitCodeText(DWORD code)
{
    // A program that exits with -1 has the code 0xFFFFFFFF and so falls on the hexadecimal side; 3
    // prints as "3".
    if (code >= 0x10000000u) return Hex(code, 8);
    return std::to_wstring(code);
}

// An empty path adds nothing, so callers can append the result without a test.
std::wstring SnapshotWritten(const std::wstring& path)
{
    if (path.empty()) return std::wstring();
    return L"; snapshot written to " + EscapeControlCharacters(path);
}

std::wstring CrashLine(const CrashSite& site)
{
    std::wstring line = L"the program crashed: exception " + Hex(site.code, 8);
    if (!site.codeName.empty()) line += L" (" + site.codeName + L")";
    line += L" in ";
    if (!site.image.empty()) line += EscapeControlCharacters(site.image) + L" ";
    line += L"(process " + std::to_wstring(site.processId) + L") at ";
    // A module and offset name the same place wherever the module is loaded. Without a module the
    // raw address is printed, with 16 digits once it no longer fits in 32 bits and 8 otherwise.
    if (!site.module.empty()) {
        line += EscapeControlCharacters(site.module) + L"+" + Hex(site.offset, 1);
    } else {
        line += Hex(site.address, site.address > 0xFFFFFFFFu ? 16 : 8);
    }
    return line;
}

}  // namespace

std::wstring RunEndingLine(const ProgramOptions& settings, DWORD closeGraceMs)
{
    const std::wstring timeoutText = L"timed out after " + std::to_wstring(settings.timeout) + L" s";
    std::wstring line;
    switch (DecidedRunEnding()) {
    case DecidedEnding::Crash:
        line = CrashLine(RecordedCrashSite()) + SnapshotWritten(settings.crashsnapshot);
        if (!settings.crashdump.empty()) {
            // An empty failure text is what counts as a written dump, so a failure has to be in
            // the crash site before this line is built.
            const std::wstring& failure = RecordedCrashSite().dumpFailure;
            const std::wstring path = EscapeControlCharacters(settings.crashdump);
            line += failure.empty() ? L"; dump written to " + path
                                    : L"; the dump could not be written to " + path + L": " + failure;
        }
        break;
    case DecidedEnding::Timeout:
        line = timeoutText + SnapshotWritten(settings.timeoutsnapshot);
        break;
    case DecidedEnding::TimeoutAfterCloseRequest:
        line = timeoutText + L" while the window asked to close had not closed; the program was ended";
        break;
    case DecidedEnding::GraceExpired:
        // Whole seconds: the division drops the rest, so 2500 ms would print as 2 s.
        line = L"the window was asked to close and did not close within " + std::to_wstring(closeGraceMs / 1000) +
               L" s; the program was ended";
        break;
    case DecidedEnding::TreeEndedWithoutMatch: {
        // The target's own code is asked for first and the interpreter's serves only when that
        // fails; when both fail, the line names no code.
        DWORD exitCode = 0;
        line = L"the program ended by itself";
        // A batch file is run by the interpreter itself: its code is the program's.
        if (TargetExitCode(exitCode) || InterpreterExitCode(exitCode)) {
            line += L" with exit code " + ExitCodeText(exitCode);
        }
        line += L" before a window matched";
        break;
    }
    case DecidedEnding::DeferCancel:
        line = L"cancelled in the defer dialog";
        break;
    case DecidedEnding::TooManyProcesses:
        line = L"the program's process tree had " + std::to_wstring(RefusedAliveCount()) +
               L" processes alive at once, more than the " + std::to_wstring(RefusedCapacity()) +
               L" Quorvane can watch; the program was ended";
        break;
    case DecidedEnding::Interrupted:
        line = L"interrupted (Ctrl+C, Ctrl+Break, the console's close or a signal); the program was ended";
        break;
    // These return before the prefix is added, so the caller gets an empty text. The last two have
    // no return code in the rule table, so ReportRunEnding does not store them as the decided
    // ending.
    case DecidedEnding::TreeEndedWithMatch:
    case DecidedEnding::SearchAllMatch:
    case DecidedEnding::SearchAllWait:
    case DecidedEnding::MatchWhileTreeRuns:
        return std::wstring();
    }
    return L"quorvane: " + line + L"\n";
}
