#pragma once
// What the debugger does with each exception a debuggee raises: one table of
// the codes it knows, their names, and the rule each follows.

#include <windows.h>

#include <cstdint>

// A 64-bit debugger of a 32-bit process also sees the WOW64 loader's own
// breakpoint, and a 32-bit program's breakpoints and single steps, under
// these codes.
inline constexpr DWORD kStatusWx86SingleStep = 0x4000001E;
inline constexpr DWORD kStatusWx86Breakpoint = 0x4000001F;

enum class ExceptionRule {
    // Handed to the program as not handled, as it would be unsupervised.
    PassThrough,
    // Continued as handled: raised only because a debugger is attached.
    ContinueHandled,
    // A breakpoint: the loader's first one in each process is continued; a
    // later one is the program's own and is passed through.
    Breakpoint,
    // A crash at its first chance (the access violation), unless the run
    // counts only the faults nothing handled.
    CrashAtFirstChance,
};

struct ExceptionKind {
    DWORD code;
    // In the user's words, for the line that tells a crash.
    const wchar_t* name;
    ExceptionRule rule;
    // The verbose log's line for it; null for the line of a code not known.
    const wchar_t* logLine;
};

// The table's row for a code; a code it does not know passes through and has
// an empty name.
const ExceptionKind& ExceptionKindOf(DWORD code);

// Writes the verbose log's line for a first-chance exception.
void LogException(DWORD code);

// What the debugger thread decides for one exception event.
struct ExceptionDecision {
    DWORD continueStatus;
    // The run ends as a crash; the faulting debuggee is not continued.
    bool crash;
    // The exception is a process's loader breakpoint (the defer hold's moment).
    bool loaderBreakpoint;
};

// A process's record of the loader breakpoints that have passed: the native
// loader's, and in a 32-bit process under a 64-bit debugger the WOW64
// loader's, each once, under its own code.
struct LoaderBreakpoints {
    bool native = false;
    bool wow64 = false;
};

// Decides one exception event of a process whose loader breakpoints so far
// are `seen` (updated here). `handledFaultsCount` is the run's setting: an
// access violation counts at its first chance, handled or not.
ExceptionDecision DecideException(const EXCEPTION_DEBUG_INFO& exception, LoaderBreakpoints& seen,
                                  bool handledFaultsCount);
