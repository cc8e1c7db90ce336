#include "debugger/exception_rules.h"

#include "diagnostics/diagnostics.h"

namespace {

// NtClose raises these in a process with a debugger attached (or with the
// close-exception global flag set); without one the call just fails with the
// error. Continued as handled, the program sees what it would see unsupervised.
constexpr DWORD kStatusInvalidHandle = 0xC0000008;
constexpr DWORD kStatusHandleNotClosable = 0xC0000235;

const wchar_t kHandleCloseLine[] =
    L"EXCEPTION_(0x%x) (raised only for a debugger: a handle that could not be closed; continued as handled)";

// OutputDebugString's and thread naming's exceptions are caught by their
// raisers, so they pass through as unsupervised, as does every code the
// table does not know.
const ExceptionKind kExceptionKinds[] = {
    {EXCEPTION_ACCESS_VIOLATION, L"access violation", ExceptionRule::CrashAtFirstChance, L"EXCEPTION_ACCESS_VIOLATION"},
    {EXCEPTION_BREAKPOINT, L"breakpoint", ExceptionRule::Breakpoint, L"EXCEPTION_BREAKPOINT"},
    {kStatusWx86Breakpoint, L"breakpoint", ExceptionRule::Breakpoint, L"STATUS_WX86_BREAKPOINT"},
    {EXCEPTION_SINGLE_STEP, L"single step", ExceptionRule::PassThrough, L"EXCEPTION_SINGLE_STEP"},
    {kStatusWx86SingleStep, L"single step", ExceptionRule::PassThrough, L"STATUS_WX86_SINGLE_STEP"},
    {DBG_CONTROL_C, L"Ctrl+C", ExceptionRule::ContinueHandled, L"DBG_CONTROL_C"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, L"datatype misalignment", ExceptionRule::ContinueHandled, L"EXCEPTION_DATATYPE_MISALIGNMENT"},
    {kStatusInvalidHandle, L"invalid handle", ExceptionRule::ContinueHandled, kHandleCloseLine},
    {kStatusHandleNotClosable, L"handle not closable", ExceptionRule::ContinueHandled, kHandleCloseLine},
    {EXCEPTION_STACK_OVERFLOW, L"stack overflow", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, L"integer divide by zero", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_INT_OVERFLOW, L"integer overflow", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_ILLEGAL_INSTRUCTION, L"illegal instruction", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_PRIV_INSTRUCTION, L"privileged instruction", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_IN_PAGE_ERROR, L"in-page error", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"array bounds exceeded", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"floating-point divide by zero", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_INVALID_OPERATION, L"floating-point invalid operation", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_OVERFLOW, L"floating-point overflow", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_UNDERFLOW, L"floating-point underflow", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_INEXACT_RESULT, L"floating-point inexact result", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_STACK_CHECK, L"floating-point stack check", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_FLT_DENORMAL_OPERAND, L"floating-point denormal operand", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, L"noncontinuable exception", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_INVALID_DISPOSITION, L"invalid disposition", ExceptionRule::PassThrough, nullptr},
    {EXCEPTION_GUARD_PAGE, L"guard page", ExceptionRule::PassThrough, nullptr},
    {0xC0000409, L"stack buffer overrun or fast fail", ExceptionRule::PassThrough, nullptr},
    {0xC0000374, L"heap corruption", ExceptionRule::PassThrough, nullptr},
    {0xC0000420, L"assertion failure", ExceptionRule::PassThrough, nullptr},
    {0xE06D7363, L"C++ exception", ExceptionRule::PassThrough, nullptr},
    {0x406D1388, L"thread naming", ExceptionRule::PassThrough, nullptr},
    {DBG_PRINTEXCEPTION_C, L"debug output", ExceptionRule::PassThrough, nullptr},
};

const ExceptionKind kUnknownKind = {0, L"", ExceptionRule::PassThrough, nullptr};

}  // namespace

const ExceptionKind& ExceptionKindOf(DWORD code)
{
    for (const ExceptionKind& kind : kExceptionKinds) {
        if (kind.code == code) return kind;
    }
    return kUnknownKind;
}

void LogException(DWORD code)
{
    const wchar_t* line = ExceptionKindOf(code).logLine;
    VerboseLog(line != nullptr ? line : L"EXCEPTION_(0x%x) (unrecognized, passing through)", code);
}

ExceptionDecision DecideException(const EXCEPTION_DEBUG_INFO& exception, LoaderBreakpoints& seen,
                                  bool handledFaultsCount)
{
    const DWORD code = exception.ExceptionRecord.ExceptionCode;
    // Nothing in the program handled it: continued, the process would die of
    // it, which a script must not read as a program that closed itself.
    if (exception.dwFirstChance == 0) return {DBG_CONTINUE, true, false};
    switch (ExceptionKindOf(code).rule) {
    case ExceptionRule::ContinueHandled:
        return {DBG_CONTINUE, false, false};
    case ExceptionRule::Breakpoint: {
        // The loader's breakpoint stops every debugged process once (and, in
        // a 32-bit process under a 64-bit debugger, the WOW64 loader's once
        // more, under its own code): continued. A later one is the program's
        // own (DebugBreak on a failed assertion, say): its handler sees it,
        // and unhandled it is a crash at its last chance.
        bool& loaderSeen = code == kStatusWx86Breakpoint ? seen.wow64 : seen.native;
        if (!loaderSeen) {
            loaderSeen = true;
            return {DBG_CONTINUE, false, true};
        }
        return {DBG_EXCEPTION_NOT_HANDLED, false, false};
    }
    case ExceptionRule::CrashAtFirstChance:
        if (handledFaultsCount) return {DBG_CONTINUE, true, false};
        return {DBG_EXCEPTION_NOT_HANDLED, false, false};
    case ExceptionRule::PassThrough:
        break;
    }
    return {DBG_EXCEPTION_NOT_HANDLED, false, false};
}
