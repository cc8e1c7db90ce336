#include "diagnostics/stack_overflow.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"

#include <windows.h>

#include <setjmp.h>

#include <cstdint>
#include <cstring>

namespace {

// Room that the system keeps below the stack's guard for the overflow's own
// dispatch: the exception's record and the CPU's full state, the dispatcher
// and the handler here. Without it 64-bit Wine can find the last page too
// small for the exception's frame and stops the thread instead of raising it.
constexpr ULONG kOverflowRoomBytes = 64 * 1024;

// One guarded call in progress on a thread; the innermost one is in the
// thread's slot. Trivially destructible: it lives in a frame that setjmp
// returns to twice.
struct GuardedCall {
    jmp_buf resume;
    GuardedCall* outer;
#if defined(_M_IX86) || defined(__i386__)
    // The head of the thread's SEH chain when the call began: a frame of the
    // system's that registered a handler deeper down is dropped with the rest.
    EXCEPTION_REGISTRATION_RECORD* sehChain;
#endif
};

#if defined(_M_IX86) || defined(__i386__)
NT_TIB& ThreadInformationBlock()
{
#if defined(__GNUC__)
// GCC 12 takes the fs-relative read of NtCurrentTeb for an array read out of
// bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    return *reinterpret_cast<NT_TIB*>(NtCurrentTeb());
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
#endif

// 0: not yet; 1: being installed; 2: ready.
volatile LONG HandlerState = 0;
DWORD GuardSlot = TLS_OUT_OF_INDEXES;
// Non-null on a thread whose stack guard has been set here.
DWORD ArmedSlot = TLS_OUT_OF_INDEXES;
// Set once the program asks for the fatal report; a program that only guards
// (a test) lets any other overflow take its usual course.
volatile LONG ReportInstalled = 0;

using SetThreadStackGuaranteeFunction = BOOL(WINAPI*)(PULONG);

// Windows XP has no stack guarantee: its overflow leaves the handler the one
// page the system keeps, which a 32-bit dispatch fits into.
SetThreadStackGuaranteeFunction StackGuarantee()
{
    static const SetThreadStackGuaranteeFunction function = reinterpret_cast<SetThreadStackGuaranteeFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadStackGuarantee")));
    return function;
}

DWORD WINAPI ReportStackOverflow(void*)
{
    return WithinCallbackBoundary(L"ReportStackOverflow", [] {
        VerifyOrDie(L"Stack overflow: a regular expression went deeper than the thread's stack", 0);
        return DWORD{1};
    });
}

// Makes the faulting thread go on where its guarded call's setjmp returned,
// with setjmp's result 1: the registers that a call keeps, from the jump
// buffer, whose layout the C runtime documents.
void ResumeAtGuard(const GuardedCall& call, CONTEXT& context)
{
    static_assert(sizeof(_JUMP_BUFFER) <= sizeof(jmp_buf), "the jump buffer's layout fits the buffer");
    _JUMP_BUFFER jump;
    std::memcpy(&jump, &call.resume, sizeof jump);
#if defined(_M_X64) || defined(__x86_64__)
    context.Rbx = jump.Rbx;
    context.Rsp = jump.Rsp;
    context.Rbp = jump.Rbp;
    context.Rsi = jump.Rsi;
    context.Rdi = jump.Rdi;
    context.R12 = jump.R12;
    context.R13 = jump.R13;
    context.R14 = jump.R14;
    context.R15 = jump.R15;
    context.Rip = jump.Rip;
    context.Rax = 1;
    context.MxCsr = jump.MxCsr;
    context.FltSave.MxCsr = jump.MxCsr;
    context.FltSave.ControlWord = jump.FpCsr;
    M128A* const kept[] = {&context.Xmm6,  &context.Xmm7,  &context.Xmm8,  &context.Xmm9,  &context.Xmm10,
                           &context.Xmm11, &context.Xmm12, &context.Xmm13, &context.Xmm14, &context.Xmm15};
    const void* const saved[] = {&jump.Xmm6,  &jump.Xmm7,  &jump.Xmm8,  &jump.Xmm9,  &jump.Xmm10,
                                 &jump.Xmm11, &jump.Xmm12, &jump.Xmm13, &jump.Xmm14, &jump.Xmm15};
    for (int index = 0; index < 10; ++index) std::memcpy(kept[index], saved[index], sizeof(M128A));
#elif defined(_M_IX86) || defined(__i386__)
    context.Ebp = jump.Ebp;
    context.Ebx = jump.Ebx;
    context.Edi = jump.Edi;
    context.Esi = jump.Esi;
    // The buffer keeps the stack pointer as it was inside setjmp, at its
    // return address; after the return it is one slot higher.
    context.Esp = jump.Esp + 4;
    context.Eip = jump.Eip;
    context.Eax = 1;
#else
#error "The stack overflow guard knows the registers of x86 and x64 only"
#endif
}

LONG CALLBACK StackOverflowHandler(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const DWORD error = GetLastError();
    auto* call = static_cast<GuardedCall*>(TlsGetValue(GuardSlot));
    SetLastError(error);
    if (call != nullptr) {
        ResumeAtGuard(*call, *exception->ContextRecord);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (ReportInstalled == 0) return EXCEPTION_CONTINUE_SEARCH;
    // The faulting thread has almost no stack left: report from a fresh one.
    HANDLE reporter = CreateThread(nullptr, 64 * 1024, ReportStackOverflow, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (reporter != nullptr) WaitForSingleObject(reporter, INFINITE);
    ExitProcess(1);
}

void InstallHandler()
{
    if (HandlerState == 2) return;
    if (InterlockedCompareExchange(&HandlerState, 1, 0) == 0) {
        GuardSlot = TlsAlloc();
        CheckWin32(L"TlsAlloc", GuardSlot != TLS_OUT_OF_INDEXES);
        ArmedSlot = TlsAlloc();
        CheckWin32(L"TlsAlloc", ArmedSlot != TLS_OUT_OF_INDEXES);
        CheckWin32(L"AddVectoredExceptionHandler", AddVectoredExceptionHandler(1, StackOverflowHandler) != nullptr);
        InterlockedExchange(&HandlerState, 2);
        return;
    }
    while (HandlerState != 2) Sleep(0);
}

// What the C runtime's _resetstkoflw does, which not every msvcrt.dll has:
// a guard page just below the caller's frame, with the guaranteed room below
// it, so that an overflow is raised while that room is left. After an
// overflow it puts back the guard that the overflow used up. On a thread's
// first guarded call it is there for Wine, which commits a thread's whole
// stack with one guard page at its very bottom: the first overflow then
// comes with a page or less of room, too little for a 64-bit exception's
// frame, and Wine ends the thread instead of raising it. Windows moves its
// guard page down as the stack grows, and this one is simply met sooner.
// The pages below the new guard stay committed.
void ArmStackGuard()
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION region = {};
    CheckWin32(L"VirtualQuery", VirtualQuery(const_cast<char*>(&here), &region, sizeof region) != 0);
    ULONG guarantee = 0;
    if (StackGuarantee() != nullptr && !StackGuarantee()(&guarantee)) guarantee = 0;
    // One page more than the guarantee, so that a fault in the middle of the
    // first guard page still leaves the guarantee whole; two pages at least.
    std::uintptr_t guardBytes = (guarantee + page - 1) / page * page + page;
    if (guardBytes < 2 * page) guardBytes = 2 * page;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here) / page * page;
    const std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    VerifyOrDie(L"The stack has no room left for its guard page",
                top > bottom + page + guardBytes);
    void* const guard = reinterpret_cast<void*>(top - guardBytes);
    CheckWin32(L"VirtualAlloc", VirtualAlloc(guard, guardBytes, MEM_COMMIT, PAGE_READWRITE) != nullptr);
    DWORD previous = 0;
    CheckWin32(L"VirtualProtect", VirtualProtect(guard, guardBytes, PAGE_READWRITE | PAGE_GUARD, &previous));
}

}  // namespace

void InstallStackOverflowReport()
{
    InterlockedExchange(&ReportInstalled, 1);
    InstallHandler();
}

bool CallGuardedAgainstStackOverflow(void (*body)(void*), void* argument)
{
    InstallHandler();
    if (TlsGetValue(ArmedSlot) == nullptr) {
        ULONG room = kOverflowRoomBytes;
        if (StackGuarantee() != nullptr) StackGuarantee()(&room);
        ArmStackGuard();
        CheckWin32(L"TlsSetValue", TlsSetValue(ArmedSlot, reinterpret_cast<void*>(1)));
    }
    GuardedCall call;
    call.outer = static_cast<GuardedCall*>(TlsGetValue(GuardSlot));
#if defined(_M_IX86) || defined(__i386__)
    call.sehChain = ThreadInformationBlock().ExceptionList;
#endif
    // Nothing that this frame changes after setjmp is read after its second
    // return but `call`, which is written before it.
    if (setjmp(call.resume) == 0) {
        CheckWin32(L"TlsSetValue", TlsSetValue(GuardSlot, &call));
        body(argument);
        CheckWin32(L"TlsSetValue", TlsSetValue(GuardSlot, call.outer));
        return true;
    }
    CheckWin32(L"TlsSetValue", TlsSetValue(GuardSlot, call.outer));
#if defined(_M_IX86) || defined(__i386__)
    ThreadInformationBlock().ExceptionList = call.sehChain;
#endif
    ArmStackGuard();
    return false;
}
