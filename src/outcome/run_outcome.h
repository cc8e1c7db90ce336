#pragma once
// The one place that decides how a run ends. Every thread that meets an
// ending (the debugger thread's timeout and crash, a process watcher's tree
// end, the supervisor's grace period, the defer dialog's Cancel, the title
// monitor's match during the searchall wait, the console's Ctrl+C) reports it here and nowhere
// else. The first report that decides wins; nothing later changes it. The
// supervisor waits for the decision and reads the code from here.

#include "options/program_options.h"

#include <windows.h>

#include <cstdint>
#include <string>

enum class RunEnding {
    // An access violation in any process of the tree.
    Crash,
    // The timeout budget ran out (after a close request: the close failed).
    Timeout,
    // A window asked to close, and its tree, did not end within the grace.
    GraceExpired,
    // Every process of the tree has ended.
    TreeEnded,
    // A title matched; decides only once the tree has ended (searchall wait).
    TitleMatch,
    // Cancel in the defer dialog.
    DeferCancel,
    // More processes of the tree alive at once than the registry holds.
    TooManyProcesses,
    // Ctrl+C, Ctrl+Break or the console's close: the caller cancelled the run.
    Interrupted,
};

// What a decided run's ending was, once the run's state is taken into account.
enum class DecidedEnding {
    Crash,
    Timeout,
    TimeoutAfterCloseRequest,
    GraceExpired,
    TreeEndedWithMatch,
    TreeEndedWithoutMatch,
    // The tree ended without a match under searchall: the run waits on for a
    // match anywhere on the desktop, or for its timeout. Decides nothing.
    SearchAllWait,
    SearchAllMatch,
    // Decides nothing while the tree runs.
    MatchWhileTreeRuns,
    DeferCancel,
    TooManyProcesses,
    Interrupted,
};

// Where the run's crash happened, as the debugger thread saw it.
struct CrashSite {
    DWORD code = 0;
    // The exception's name in the user's words; empty for a code not known.
    std::wstring codeName;
    DWORD processId = 0;
    DWORD threadId = 0;
    // The file name of the process's image; empty when it could not be read.
    std::wstring image;
    std::uintptr_t address = 0;
    // The file name of the module that holds the address, and the address's
    // offset in it; empty when no module holds it.
    std::wstring module;
    std::uintptr_t offset = 0;
    bool lastChance = false;
    // Why the crash dump asked for could not be written; empty when it was,
    // or when none was asked for.
    std::wstring dumpFailure;
};

// Starts a run's outcome: undecided, nothing matched, nothing requested.
// Called once by the supervisor before any other thread of the run starts.
void BeginRunOutcome(const ProgramOptions& settings);

// Reports an ending. True when this report decided the run. An ending with a
// snapshot to take (a timeout's or a crash's, when its option names a file)
// then holds the run's end until the reporter has taken it and calls
// ReleaseRunDecision. False when another ending had won, or when the ending
// decides nothing (yet).
bool ReportRunEnding(RunEnding ending);

// The snapshot that the decided ending asks for: the option that names it
// and its path, empty for none. Meaningful only once decided.
struct EndingSnapshot {
    const wchar_t* option = L"";
    std::wstring path;
};
EndingSnapshot DecidedEndingSnapshot();

// The deciding reporter has taken the ending's snapshot: the end begins.
void ReleaseRunDecision();

// Told by the debugger thread before it reports the crash it describes.
void RecordCrashSite(const CrashSite& site);

// One more process of the tree would have been alive than the registry
// holds: `alive` counts it, `capacity` is the registry's. Told by the
// debugger thread before it reports TooManyProcesses.
void RecordProcessesRefused(DWORD alive, DWORD capacity);
// Meaningful only once TooManyProcesses decided.
DWORD RefusedAliveCount();
DWORD RefusedCapacity();

// The target's process (a duplicate handle the outcome then owns), told by
// the debugger thread as it registers it, so that the end can tell its exit
// code.
void RecordTargetProcess(HANDLE process);

// The command interpreter that runs the program ended with this code: for a
// batch file, which the interpreter runs itself, the program's own; 9009
// when the interpreter found no program to run. Told by the debugger thread.
void RecordInterpreterExit(DWORD exitCode);
bool InterpreterExitCode(DWORD& exitCode);

bool RunOutcomeDecided();
// The decided ending; meaningful only once decided.
DecidedEnding DecidedRunEnding();
// The crash site told before a crash decided; meaningful only then.
const CrashSite& RecordedCrashSite();
// The target's exit code, when its process was told and has ended.
bool TargetExitCode(DWORD& exitCode);
// The decided code; meaningful only once decided.
int DecidedRunOutcome();
// Set once the decision is made and its snapshot, if any, taken; null before
// BeginRunOutcome.
HANDLE RunOutcomeDecidedEvent();

// A title matched during the run. The match is reported as an ending
// (TitleMatch) once its actions are done.
void RecordTitleMatch();
bool TitleMatched();

// A close request was posted to a matched window: from now on the tree has a
// grace period to end by itself.
void RecordCloseRequest();
bool CloseRequested();
// Set when a close request is posted; null before BeginRunOutcome.
HANDLE CloseRequestedEvent();
