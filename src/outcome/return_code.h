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
