#pragma once
// The process exit codes and their messages; the index is the code.

enum ReturnCode : int {
    Success = 0,
    InternalError = 1,
    BadArguments = 2,
    NoProgram = 3,
    TimedOut = 4,
    ForcedClose = 5,
    Crashed = 6,
    ClosedEarly = 7,
    DeferCanceled = 8,
    ReturnCodeCount = 9
};

extern const wchar_t* const ReturnCodeMessages[ReturnCodeCount];

// Outside the table: a run ended by Ctrl+C, Ctrl+Break or the closing of its
// console exits with what Windows gives a program ended so
// (STATUS_CONTROL_C_EXIT), never with a code a script reads as an outcome.
inline constexpr int kInterruptedExitCode = static_cast<int>(0xC000013Au);
