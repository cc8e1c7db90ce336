/*
 * Starts many runs of the tool at once, each set up for one ending of the exit-code table, and
 * judges their exit code, output and leftover processes into one report. MeasureEndingsUnderLoad
 * plans a queue of endings and, in a polling loop, starts runs up to the parallel limit, judges
 * those that have ended and settles their process-tree checks. Beside that loop a worker thread
 * does the defer runs one at a time, writing to a report of its own that is merged after the wait
 * for the thread. The loop also looks for defer dialogs belonging to runs that never asked for
 * one.
 */
#include "children_job.h"
#include "endings_under_load.h"

#include "defer_dialog_driver.h"
#include "judged_run.h"

#include <memory>
#include <set>

namespace {

// Both forced closes give code 5; they differ in whether the time budget or the grace period runs
// out first.
enum class Ending { Match, Timeout, ForcedCloseBudget, ForcedCloseGrace, Crash, ClosedEarly, BadArguments, NoProgram };

// Builds the options of one run and what it must produce. The unique names keep runs that are
// alive together from matching each other's windows or writing to the same report and snapshot
// files.
RunCase EndingScenario(Ending ending, const std::wstring& directory)
{
    RunCase scenario;
    const std::wstring title = UniqueRunName(L"Ending");
    const std::wstring name = UniqueRunName(L"run");
    const std::wstring report = directory + L"\\" + name + L".txt";
    const std::wstring snapshot = directory + L"\\" + name + L".bmp";
    const std::wstring fixture = FixturePath();
    switch (ending) {
    case Ending::Match:
        scenario.label = "match and close";
        scenario.expectedCode = 0;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"report=" + report}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1", L"--timeout=30",
                                 L"--regexsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        scenario.reportLine = "close " + WideToUtf8(title);
        break;
    case Ending::Timeout:
        scenario.label = "timeout";
        scenario.expectedCode = 4;
        scenario.timeoutSeconds = 2;
        // The pattern is not in the fixture's title, so the two-second budget is what ends this
        // run.
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=2", L"--timeoutsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        break;
    case Ending::ForcedCloseBudget:
    case Ending::ForcedCloseGrace: {
        const bool grace = ending == Ending::ForcedCloseGrace;
        scenario.label = grace ? "forced close after the grace period" : "forced close when the budget runs out";
        scenario.expectedCode = 5;
        // Without grace the budget must outlast the match on a loaded machine
        // and end before the ten seconds of grace would: a run that waited
        // for them would end past the overrun slack.
        scenario.timeoutSeconds = grace ? 40 : 6;
        // The window is told to ignore the close request, yet the expected report line still
        // demands that the request reached it before the forced end.
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"ignoreclose", L"report=" + report}),
                                {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=1",
                                 L"--timeout=" + std::to_wstring(scenario.timeoutSeconds)});
        scenario.report = report;
        scenario.reportLine = "close " + WideToUtf8(title);
        break;
    }
    case Ending::Crash:
        scenario.label = "crash";
        scenario.expectedCode = 6;
        scenario.timeoutSeconds = 30;
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"crash-after=400", L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=30", L"--crashsnapshot=" + snapshot});
        scenario.snapshot = snapshot;
        scenario.report = report;
        break;
    case Ending::ClosedEarly:
        scenario.label = "closed early";
        scenario.expectedCode = 7;
        scenario.timeoutSeconds = 30;
        // The target ends by itself with its own code 0, which the report line confirms, while the
        // tool must return 7.
        scenario.options = Join(FixtureOptions(fixture, {L"window=" + title, L"exit-after=400:0", L"report=" + report}),
                                {L"--regex=never matches this", L"--timeout=30"});
        scenario.report = report;
        scenario.reportLine = "exit 0";
        break;
    case Ending::BadArguments:
        scenario.label = "bad arguments";
        scenario.expectedCode = 2;
        scenario.verbose = false;
        // The program is a valid one, so the unknown argument is the only complaint. Its unique
        // value must come back in the message.
        scenario.options = {L"--program=" + fixture, L"--bogus=" + name, L"--timeout=5"};
        scenario.timeoutSeconds = 5;
        // Standard error has to equal this text exactly, so verbose is off for this case and for
        // the missing program below.
        scenario.exactStandardError = true;
        scenario.standardError = Crlf("Unknown command line argument: --bogus=" + WideToUtf8(name) + "\nsee --help\n");
        break;
    case Ending::NoProgram:
        scenario.label = "no program";
        scenario.expectedCode = 3;
        scenario.verbose = false;
        scenario.options = {L"--regex=" + Quoted(title), L"--timeout=5"};
        scenario.timeoutSeconds = 5;
        scenario.exactStandardError = true;
        scenario.standardError = Crlf("No program specified via --program.  Nothing to do!\n");
        break;
    }
    return scenario;
}

// Gives the endings in starting order. Two rounds make 7 + 1 + 7 = 15 runs: round 0 starts with
// Match and adds the full grace period, round 1 starts with Timeout and ends with Match.
std::vector<Ending> PlannedEndings(int rounds)
{
    const Ending each[] = {Ending::Match,       Ending::Timeout,     Ending::ForcedCloseBudget, Ending::Crash,
                           Ending::ClosedEarly, Ending::BadArguments, Ending::NoProgram};
    const int count = static_cast<int>(sizeof each / sizeof each[0]);
    std::vector<Ending> planned;
    for (int round = 0; round < rounds; ++round) {
        // A different mix starts together in every round.
        for (int index = 0; index < count; ++index) planned.push_back(each[(index + round) % count]);
        // The full grace period takes ten seconds: in every fourth round.
        if (round % 4 == 0) planned.push_back(Ending::ForcedCloseGrace);
    }
    return planned;
}

// Defer runs, one at a time, on a thread of their own beside the others.
struct DeferWork {
    // Each pair is one Cancel run followed by one Retry run.
    int pairs = 0;
    Deadline deadline;
    std::wstring directory;
    // Written by the worker thread alone while it runs, so the two threads need no lock around
    // their figures.
    SectionReport report{"defer"};
};

// One defer run: another instance of the copy runs; the run must show the
// dialog with its exact text while the target is held; then Cancel gives 8,
// or Retry (asked again while the other runs, then after it has ended) lets
// the target run to its own ending, 7.
void RunDefer(DeferWork& work, const std::wstring& copy, bool cancel)
{
    const std::string label = cancel ? "defer Cancel" : "defer Retry";
    const std::wstring report = work.directory + L"\\" + UniqueRunName(L"defer") + L".txt";
    // The other instance has to be running before the tool starts, or there would be nothing to
    // defer to.
    StartedProcess other = StartEndingWithThisProgram(copy, {L"window=" + UniqueRunName(L"Other instance"), L"stay"});
    if (other.process == nullptr) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem(label + ": the other instance did not start");
        return;
    }
    RunCase scenario;
    scenario.label = label;
    scenario.expectedCode = cancel ? 8 : 7;
    scenario.timeoutSeconds = 0;  // the hold has no time limit; the suite's bound applies
    const std::vector<std::wstring> target = {L"window=" + UniqueRunName(L"Deferred"), L"exit-after=1000:0",
                                              L"report=" + report};
    scenario.options = Join(FixtureOptions(copy, target), {L"--defer=on", L"--regex=never matches this"});
    CapturedRun run(CommandLineOf(scenario));
    // Gathers every fault of this run, so that several faults still count as one wrong output.
    std::string wrong;
    HWND dialog = WaitForDeferDialog(run.processId(), nullptr, kEventWaitMs);
    if (dialog == nullptr) {
        wrong += " no dialog;";
    } else {
        // Case is ignored because the expected text is built from the copy's path, and Windows
        // paths do not depend on case.
        if (lstrcmpiW(DeferDialogText(dialog).c_str(), ExpectedDeferDialogText(copy).c_str()) != 0) {
            wrong += " dialog text \"" + WideToUtf8(DeferDialogText(dialog)) + "\";";
        }
        // Held at its first breakpoint, the target has run no code of its own.
        if (StartedLines(report) != 0) wrong += " the held target ran;";
        // The checks of the held state come before this point, because an answer to the dialog can
        // end the hold.
        if (cancel) {
            AnswerDeferDialog(dialog, IDCANCEL);
        } else {
            AnswerDeferDialog(dialog, IDRETRY);
            // The first dialog is passed along so that it is not taken for the second one.
            HWND again = WaitForDeferDialog(run.processId(), dialog, kEventWaitMs);
            if (again == nullptr) {
                wrong += " no second dialog after Retry while the other instance ran;";
            } else {
                // The id is taken before Kill, so the wait below does not depend on what Kill
                // leaves in the object.
                const DWORD otherId = other.processId;
                other.Kill();
                // Retry finds no other instance only once the platform lists none.
                if (!WaitUntilProcessGone(otherId)) wrong += " the other instance stayed listed;";
                AnswerDeferDialog(again, IDRETRY);
            }
        }
    }
    // Retry gets twice the time, since the released target still has to run to its own exit.
    ProcessResult result = run.Finish(cancel ? kEventWaitMs : 2 * kEventWaitMs);
    // After Cancel, or when a dialog did not come, the other instance is still running here and
    // must end before the next run starts.
    other.Kill();
    PendingTreeCheck check = JudgeRun(scenario, result, work.report);
    // Cancel ends the run through its outcome: the end sequence runs and logs.
    if (cancel && result.standardError.find("verbose: Return Code was 8") == std::string::npos) {
        wrong += " no Return Code line after Cancel;";
    }
    // Exactly one start is right: none means the target was never released, two that it was
    // launched again.
    if (!cancel && StartedLines(report) != 1) wrong += " the released target did not run once;";
    if (!wrong.empty()) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem(label + ":" + wrong);
    }
    FinishTreeCheck(check, work.report);
}

DWORD WINAPI DeferWorker(void* parameter)
{
    DeferWork& work = *static_cast<DeferWork*>(parameter);
    // The defer runs use a copy under its own name, so the many fixtures of the parallel runs do
    // not count as other instances of it.
    const std::wstring copy = CopyOfFixture(work.directory, L"qvdefer.exe");
    if (copy.empty()) {
        ++work.report.Count(kFigureWrongOutput);
        work.report.Problem("defer: the fixture could not be copied");
        return 0;
    }
    for (int pair = 0; pair < work.pairs; ++pair) {
        for (bool cancel : {true, false}) {
            // Skips without leaving the loops, so each remaining run is counted: a deadline passed
            // before two pairs gives four not run.
            if (work.deadline.Passed()) {
                ++work.report.Count(kFigureNotRun);
                continue;
            }
            RunDefer(work, copy, cancel);
        }
    }
    return 0;
}

// The supervisors are replaced on every pass of the loop, while seen is kept throughout, so a
// dialog that stays open over several passes is counted once.
struct StrayDialogWatch {
    std::set<DWORD> supervisors;  // runs without defer
    std::set<HWND> seen;
    int found = 0;
};

BOOL CALLBACK FindStrayDialog(HWND window, LPARAM parameter)
{
    StrayDialogWatch& watch = *reinterpret_cast<StrayDialogWatch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // The owner test leaves out the dialogs that the defer thread's own runs are meant to show.
    if (watch.supervisors.count(owner) != 0 && watch.seen.count(window) == 0 && IsDeferDialog(window)) {
        watch.seen.insert(window);
        ++watch.found;
        AnswerDeferDialog(window, IDRETRY);  // let the disturbed run go on to its own ending
    }
    // TRUE keeps the enumeration going, so several stray dialogs can be found in one pass.
    return TRUE;
}

}  // namespace

SectionReport MeasureEndingsUnderLoad(const EndingsPlan& plan)
{
    SectionReport report("endings under load");
    DeclareRunFigures(report);
    // Naming the figure here puts it in the report even when no dialog turns up.
    report.Count("defer dialogs shown by runs without defer");
    const std::wstring directory = MakeTestDirectory(L"endings");
    DeferWork defer;
    defer.pairs = plan.deferPairs;
    defer.deadline = plan.deadline;
    defer.directory = MakeTestDirectory(L"endings-defer");
    HANDLE deferThread = CreateThread(nullptr, 0, DeferWorker, &defer, 0, nullptr);

    std::vector<Ending> queue = PlannedEndings(plan.rounds);
    std::size_t next = 0;
    std::vector<std::unique_ptr<WatchedRun>> active;
    std::vector<PendingTreeCheck> checks;
    StrayDialogWatch watch;
    for (;;) {
        while (static_cast<int>(active.size()) < plan.parallel && next < queue.size() && !plan.deadline.Passed()) {
            active.push_back(std::make_unique<WatchedRun>(EndingScenario(queue[next++], directory)));
        }
        // Runs already started go on to their end. With 15 planned and 9 started, 6 are counted as
        // not run, and moving next to the end lets the loop finish.
        if (plan.deadline.Passed() && next < queue.size()) {
            report.Count(kFigureNotRun) += static_cast<long long>(queue.size() - next);
            next = queue.size();
        }
        // Rebuilt from the live runs, because Windows can give the id of an ended process to a new
        // one.
        watch.supervisors.clear();
        for (const auto& run : active) watch.supervisors.insert(run->processId());
        EnumWindows(FindStrayDialog, reinterpret_cast<LPARAM>(&watch));

        for (std::size_t index = 0; index < active.size();) {
            WatchedRun& run = *active[index];
            run.Poll();
            if (!run.Ended()) {
                ++index;
                continue;
            }
            ProcessResult result = run.Finish();
            // Judging comes before the erase, which destroys the run that the scenario and times
            // are read from.
            checks.push_back(JudgeRun(run.scenario(), result, report, run.Times()));
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
        }
        for (std::size_t index = 0; index < checks.size();) {
            // An unsettled check stays for the next pass, so a slow process tree does not hold up
            // the other runs. After an erase the index stays, as the next check has moved into its
            // place.
            if (SettleTreeCheck(checks[index], report, false)) {
                checks.erase(checks.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                ++index;
            }
        }
        if (active.empty() && next >= queue.size() && checks.empty()) break;
        Sleep(20);
    }
    report.Count("defer dialogs shown by runs without defer") += watch.found;
    // For one pair the wait lasts at most 2 * 240000 + 10000 = 490000 ms.
    if (deferThread != nullptr) {
        // Each defer run is bounded (four minutes at most).
        WaitForSingleObject(deferThread, static_cast<DWORD>(plan.deferPairs) * 2 * 240000 + 10000);
        CloseHandle(deferThread);
    }
    report.Merge(defer.report);
    return report;
}
