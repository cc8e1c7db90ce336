#pragma once
// The platform's process structure that the debugger asks the system for
// (NtQueryInformationProcess's basic information: the parent's id). Declared
// here, not taken from the platform headers, so that a layout mistake fails
// at compile time. The layout follows the build's pointer size.

#include <windows.h>

#include <cstddef>

struct NtProcessBasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

#ifdef _WIN64
static_assert(sizeof(NtProcessBasicInformation) == 48);
static_assert(offsetof(NtProcessBasicInformation, PebBaseAddress) == 8);
static_assert(offsetof(NtProcessBasicInformation, InheritedFromUniqueProcessId) == 40);
#else
static_assert(sizeof(NtProcessBasicInformation) == 24);
static_assert(offsetof(NtProcessBasicInformation, PebBaseAddress) == 4);
static_assert(offsetof(NtProcessBasicInformation, InheritedFromUniqueProcessId) == 20);
#endif
