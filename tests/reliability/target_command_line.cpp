#include "target_command_line.h"

#include "echo_target.h"
#include "property_text.h"
#include "run_pieces.h"
#include "test_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Long enough for a whole folder and args in a problem line.
constexpr std::size_t kShownUnits = 300;

// What a folder name may hold: no \ / : * ? " < > | and no control
// characters; % is left out because the parser rejects it in program.
const wchar_t kFolderSpecials[] = {L' ', L'&', L'^', L'(', L')', L'!', L',', L';', L'=', L'\'', L'[', L']',
                                   L'{', L'}', L'~', L'#', L'$', L'@', L'+', L'-', L'_', L'.', L'`'};
const wchar_t kArgsSpecials[] = {L'&', L'|', L'<', L'>', L'^', L'(', L')', L'%', L'!', L'"', L'\\', L' ',
                                 L'\t', L',', L';', L'=', L'@', L':', L'~', L'*', L'?', L'/', L'\'', L'`'};
const wchar_t kNonAscii[] = {0x00E9, 0x00DF, 0x0422, 0x0451, 0x03A9, 0x4E2D, 0x6587, 0x00A0, 0x3000, 0x05D0};
const wchar_t* const kReservedNames[] = {L"con", L"prn", L"aux", L"nul", L"com1", L"com2", L"com3", L"com4",
                                         L"com5", L"com6", L"com7", L"com8", L"com9", L"lpt1", L"lpt2", L"lpt3",
                                         L"lpt4", L"lpt5", L"lpt6", L"lpt7", L"lpt8", L"lpt9"};

wchar_t Letter(Randomness& random)
{
    return static_cast<wchar_t>((random.Percent(50) ? L'a' : L'A') + random.Below(26));
}

bool IsReservedName(const std::wstring& name)
{
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = static_cast<wchar_t>(towlower(c));
    for (const wchar_t* reserved : kReservedNames) {
        if (base == reserved) return true;
    }
    return false;
}

std::wstring RandomFolderName(Randomness& random)
{
    for (;;) {
        std::wstring name;
        for (std::uint32_t length = 1 + random.Below(12); name.size() < length;) {
            const std::uint32_t kind = random.Below(100);
            if (kind < 40) {
                name += Letter(random);
            } else if (kind < 50) {
                name += static_cast<wchar_t>(L'0' + random.Below(10));
            } else if (kind < 85) {
                name += random.Pick(kFolderSpecials);
            } else {
                name += random.Pick(kNonAscii);
            }
        }
        // The file system drops trailing spaces and dots.
        if (name.back() == L' ' || name.back() == L'.' || IsReservedName(name)) continue;
        return name;
    }
}

// A command or redirection that leaves a file in the run's folder if any
// reading lets it act.
std::wstring InjectionFragment(Randomness& random, const std::wstring& runDirectory, int& number)
{
    const std::wstring file = runDirectory + L"\\injected" + std::to_wstring(++number) + L".txt";
    const std::wstring forms[] = {
        L" & echo QVINJECTED> " + file,
        L"|echo QVINJECTED>\"" + file + L"\"",
        L" >" + file,
        L" 2>\"" + file + L"\" ",
        L"\" & echo QVINJECTED> \"" + file + L"\" & \"",
        L") & echo QVINJECTED> " + file + L" & (",
        L"^& echo QVINJECTED^> " + file,
        L"%COMSPEC% /c echo QVINJECTED> " + file,
        L"\"\" && type nul > " + file + L" || \"",
        L"relative-file-" + std::to_wstring(number) + L".txt<nul >injected-relative" + std::to_wstring(number),
    };
    return random.Pick(forms);
}

std::wstring RandomArgs(Randomness& random, const std::wstring& runDirectory, bool& injected)
{
    std::wstring args;
    int fragments = 0;
    for (std::uint32_t pieces = random.Below(30); pieces > 0; --pieces) {
        const std::uint32_t kind = random.Below(100);
        if (kind < 25) {
            args += Letter(random);
        } else if (kind < 30) {
            args += static_cast<wchar_t>(L'0' + random.Below(10));
        } else if (kind < 65) {
            args += random.Pick(kArgsSpecials);
        } else if (kind < 75) {
            // Backslashes before a quote or at the end: the splitter's hard case.
            args.append(1 + random.Below(4), L'\\');
            if (random.Percent(60)) args += L'"';
        } else if (kind < 85) {
            args += random.Pick(kNonAscii);
        } else if (kind < 87) {
            args += L"\U0001F600";  // a surrogate pair
        } else if (kind < 89) {
            // A control character; line breaks are the parser's to reject.
            const wchar_t control = static_cast<wchar_t>(1 + random.Below(31));
            args += control == L'\n' || control == L'\r' ? L'\x1a' : control;
        } else if (kind < 93) {
            // A name between percent signs, sometimes one that is defined.
            const wchar_t* const names[] = {L"PATH", L"COMSPEC", L"QV_NEVER_DEFINED", L"~dp0", L"1", L"*", L"",
                                            L"CD", L"RANDOM", L"PATH:~0,1", L"PATH:a=b"};
            args += L"%" + std::wstring(random.Pick(names)) + (random.Percent(80) ? L"%" : L"");
        } else {
            args += InjectionFragment(random, runDirectory, fragments);
        }
    }
    injected = fragments > 0;
    return args;
}

// Whether Wine 8's cmd would expand a name in this text: after it has
// dropped the carets it pairs percent signs from the left on the text the
// target gets, and looks each name up (the part before a ':' for the
// substitution forms). Windows' cmd expands before it reads carets, and the caret
// after each % hides every name there.
bool WineWouldExpand(const std::wstring& text)
{
    const wchar_t* const dynamic[] = {L"CD", L"DATE", L"TIME", L"RANDOM", L"ERRORLEVEL", L"CMDEXTVERSION",
                                      L"CMDCMDLINE", L"HIGHESTNUMANODENUMBER"};
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos;) {
        // "%%" is passed over by one sign: the second one opens a name. So is
        // "%~", which it takes for a batch parameter's modifiers.
        if (at + 1 < text.size() && (text[at + 1] == L'%' || text[at + 1] == L'~')) {
            at = text.find(L'%', at + 1);
            continue;
        }
        const std::size_t end = text.find(L'%', at + 1);
        if (end == std::wstring::npos) return false;
        std::wstring name = text.substr(at + 1, end - at - 1);
        name = name.substr(0, name.find(L':'));
        if (!name.empty()) {
            if (GetEnvironmentVariableW(name.c_str(), nullptr, 0) > 0) return true;
            for (const wchar_t* variable : dynamic) {
                if (lstrcmpiW(name.c_str(), variable) == 0) return true;
            }
        }
        // An unknown name is passed over with both of its signs.
        at = text.find(L'%', end + 1);
    }
    return false;
}

struct PlannedRun {
    std::wstring directory;
    std::wstring folder;
    std::wstring target;
    std::wstring args;
    bool injected = false;
    std::wstring commandLine;
};

// The tool's first CreateProcess, of its own nested executive, failed: the
// chain never started, so the run says nothing about the target's line. (Wine
// fails it now and then with ERROR_INTERNAL_ERROR while other runs start
// processes beside it.)
bool NestedExecutiveRefused(const ProcessResult& result)
{
    return result.exitCode == 1 && !result.timedOut && TreeProcessIds(result.standardError).empty() &&
           result.standardError.find(" in CreateProcess - ") != std::string::npos;
}

}  // namespace

SectionReport CheckTargetCommandLines(const TargetCommandLinePlan& plan)
{
    SectionReport report("target command line through the real chain");
    long long& runs = report.Measure("runs");
    long long& injectedRuns = report.Measure("runs whose args hold a command or redirection");
    long long& regenerated = report.Measure("args drawn again: Wine 8 would expand a defined %NAME%");
    long long& differing = report.Count("target lines that differ from \"PROGRAM\" ARGS");
    long long& leftFiles = report.Count("runs where an injected command or redirection left a file");
    long long& wrongExit = report.Count("runs not ending with 7 (the target closed by itself)");
    long long& undone = report.Count("planned runs not started for lack of time");
    long long& startedAgain = report.Measure("runs started again: the platform refused the nested executive");
    Randomness random(plan.seed);
    const bool underWine = RunningUnderWine();
    wchar_t savedDirectory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedDirectory);
    // Each run in its own folder, so a relative redirection lands where the
    // check below looks.
    auto start = [&savedDirectory](const PlannedRun& run) {
        SetCurrentDirectoryW(run.directory.c_str());
        CapturedRun* started = new CapturedRun(run.commandLine);
        SetCurrentDirectoryW(savedDirectory);
        return started;
    };
    const int parallel = std::max(1, plan.parallel);
    for (int first = 0; first < plan.runs; first += parallel) {
        const int count = std::min(parallel, plan.runs - first);
        if (plan.deadline.Passed()) {
            undone += count;
            continue;
        }
        std::vector<PlannedRun> batch(count);
        std::vector<CapturedRun*> started(count, nullptr);
        for (int index = 0; index < count; ++index) {
            PlannedRun& run = batch[index];
            run.directory = MakeTestDirectory(UniqueRunName(L"cmdline"));
            run.folder = RandomFolderName(random);
            run.target = PlaceEchoTarget(run.directory + L"\\" + run.folder);
            do {
                run.args = RandomArgs(random, run.directory, run.injected);
                if (!underWine || !WineWouldExpand(run.args)) break;
                ++regenerated;
            } while (true);
            if (run.target.empty()) {
                report.Problem("could not place the target in " + Printable(run.folder, kShownUnits));
                ++wrongExit;
                continue;
            }
            run.commandLine = JoinCommandLine(
                ToolPath(), {L"--program=" + run.target, L"--args=" + run.args, L"--timeout=60", L"--verbose=on"});
            started[index] = start(run);
        }
        for (int index = 0; index < count; ++index) {
            if (started[index] == nullptr) continue;
            const PlannedRun& run = batch[index];
            ProcessResult result = started[index]->Finish(120000);
            delete started[index];
            if (NestedExecutiveRefused(result)) {
                // Once more, alone; a second refusal is judged like any run.
                ++startedAgain;
                CapturedRun* again = start(run);
                result = again->Finish(120000);
                delete again;
            }
            ++runs;
            if (run.injected) ++injectedRuns;
            const std::string described = "folder \"" + Printable(run.folder, kShownUnits) + "\", args \"" +
                                          Printable(run.args, kShownUnits) + "\"";
            if (result.exitCode != 7) {
                ++wrongExit;
                // Whether the target ever started (nested executive, two
                // interpreters, target), and what the chain said besides the
                // verbose lines: an interpreter's own message, say.
                std::string said;
                std::size_t from = 0;
                while (from < result.standardError.size()) {
                    std::size_t end = result.standardError.find('\n', from);
                    if (end == std::string::npos) end = result.standardError.size();
                    const std::string text = result.standardError.substr(from, end - from);
                    if (text.rfind("verbose:", 0) != 0 && text.find_first_not_of(" \r") != std::string::npos) {
                        said += text + "\n";
                    }
                    from = end + 1;
                }
                report.Problem(described + ": exit " + std::to_string(result.exitCode) +
                               (result.timedOut ? " (killed after its limit)" : "") + ", " +
                               std::to_string(TreeProcessIds(result.standardError).size()) +
                               " of the 4 processes of the chain started, stderr besides the verbose lines \"" +
                               Printable(Utf8ToWide(said), kShownUnits) + "\"");
            }
            std::wstring line;
            const std::wstring expected = ExpectedTargetLine(run.target, run.args);
            if (!ReadEchoedLine(run.target, line) || line != expected) {
                ++differing;
                report.Problem(described + ": the target saw \"" + Printable(line, kShownUnits) + "\"");
            }
            // Only an entry that is not the target's own can come from an
            // injected command or redirection. A report the target never
            // wrote (a run cut short, or the target never started) is a
            // differing line above, and a ".partial" beside it is the target
            // cut off while writing: both are shown, neither is an injection.
            const std::wstring own = run.folder + L"\\qvcmdecho.exe";
            const std::wstring targetEntries[] = {run.folder, own, own + L".cmdline", own + L".environment",
                                                  own + L".cmdline.partial", own + L".environment.partial"};
            std::string listing;
            bool foreign = false;
            bool partial = false;
            for (const std::wstring& entry : EntriesUnder(run.directory)) {
                listing += " \"" + Printable(entry, kShownUnits) + "\"";
                if (std::find(std::begin(targetEntries), std::end(targetEntries), entry) == std::end(targetEntries)) {
                    foreign = true;
                } else if (entry.size() > 8 && entry.compare(entry.size() - 8, 8, L".partial") == 0) {
                    partial = true;
                }
            }
            if (foreign) {
                ++leftFiles;
                report.Problem(described + ": a file that no target writes; the run's folder holds" + listing);
            } else if (partial || line != expected) {
                report.Problem(described + ": the run's folder holds" + listing);
            }
            RemoveTree(run.directory);
        }
    }
    if (underWine) {
        report.Note("under Wine 8 args holding %NAME% of a defined variable are drawn again: its cmd expands "
                    "after dropping carets, where Windows' cmd expands first and the caret after % hides the name");
    }
    return report;
}
