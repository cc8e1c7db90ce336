#pragma once
// The C runtime's abort() raises nothing a debugger sees in msvcrt (the
// runtime mingw-w64 links) nor in any of Wine's runtimes: it ends the program
// with exit code 3, which reads as a program that chose to end. So each
// debuggee's C runtime gets a breakpoint of the debugger's own on the first
// instruction of its abort export, and reaching it is the program's death,
// told as Windows names a fatal application exit. Debugger thread only.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// STATUS_FATAL_APP_EXIT: the code a crash by abort() is told under.
inline constexpr DWORD kStatusFatalAppExit = 0x40000015;

struct AbortTraps {
    // (process id, address of the breakpoint), one per C runtime loaded.
    std::vector<std::pair<DWORD, std::uintptr_t>> planted;
    // Each module met, by where it lay and which it was, with its abort's
    // RVA (0: none), so that its next load reads only its headers.
    struct KnownModule {
        std::uintptr_t base;
        DWORD timeDateStamp;
        DWORD imageSize;
        DWORD abortRva;
    };
    static constexpr std::size_t kMaxKnownModules = 4096;
    std::vector<KnownModule> known;
};

// On a DLL's load: when the module is a C runtime that exports abort, puts
// the breakpoint on it. A module that cannot be read is left as it is.
void PlantAbortTrap(AbortTraps& traps, HANDLE process, DWORD processId, const void* moduleBase);

// Whether a breakpoint at `address` in the process is one of the traps.
bool IsAbortTrap(const AbortTraps& traps, DWORD processId, std::uintptr_t address);

// On the process's exit.
void ForgetAbortTraps(AbortTraps& traps, DWORD processId);
