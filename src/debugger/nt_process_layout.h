#pragma once
// The parts of the platform's process structures that the process snapshot
// reads out of other processes. Declared here, not taken from the platform
// headers, so that a layout mistake fails at compile time. The layout follows
// the build's pointer size: a 64-bit build reads every process, WOW64 ones
// included, through its native 64-bit PEB.

#include <windows.h>

#include <cstddef>

struct NtCountedString {
    USHORT Length;  // bytes, without the terminating NUL
    USHORT MaximumLength;
    PWSTR Buffer;   // an address in the other process
};

struct NtProcessBasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

#ifdef _WIN64
inline constexpr std::size_t kPebGapBeforeSessionId = 0x2C0 - 0x28;
#else
inline constexpr std::size_t kPebGapBeforeSessionId = 0x1D4 - 0x14;
#endif

// The PEB up to and including SessionId.
struct NtPebPrefix {
    BYTE InheritedAddressSpace;
    BYTE ReadImageFileExecOptions;
    BYTE BeingDebugged;
    BYTE BitField;
    void* Mutant;
    void* ImageBaseAddress;
    void* Ldr;
    void* ProcessParameters;
    BYTE Unread[kPebGapBeforeSessionId];
    ULONG SessionId;
};

// The process parameters up to and including CommandLine.
struct NtProcessParametersPrefix {
    ULONG MaximumLength;
    ULONG Length;
    ULONG Flags;
    ULONG DebugFlags;
    HANDLE ConsoleHandle;
    ULONG ConsoleFlags;
    HANDLE StandardInput;
    HANDLE StandardOutput;
    HANDLE StandardError;
    NtCountedString CurrentDirectoryPath;
    HANDLE CurrentDirectoryHandle;
    NtCountedString DllPath;
    NtCountedString ImagePathName;
    NtCountedString CommandLine;
};

// How many bytes of the PEB are read: through the last byte of SessionId.
inline constexpr std::size_t kPebBytesRead = offsetof(NtPebPrefix, SessionId) + sizeof(ULONG);

#ifdef _WIN64
static_assert(sizeof(NtCountedString) == 16 && offsetof(NtCountedString, Buffer) == 8);
static_assert(sizeof(NtProcessBasicInformation) == 48);
static_assert(offsetof(NtProcessBasicInformation, PebBaseAddress) == 8);
static_assert(offsetof(NtProcessBasicInformation, InheritedFromUniqueProcessId) == 40);
static_assert(offsetof(NtPebPrefix, BeingDebugged) == 2);
static_assert(offsetof(NtPebPrefix, ProcessParameters) == 0x20);
static_assert(offsetof(NtPebPrefix, SessionId) == 0x2C0);
static_assert(offsetof(NtProcessParametersPrefix, ImagePathName) == 0x60);
static_assert(offsetof(NtProcessParametersPrefix, CommandLine) == 0x70);
static_assert(sizeof(NtProcessParametersPrefix) == 0x80);
#else
static_assert(sizeof(NtCountedString) == 8 && offsetof(NtCountedString, Buffer) == 4);
static_assert(sizeof(NtProcessBasicInformation) == 24);
static_assert(offsetof(NtProcessBasicInformation, PebBaseAddress) == 4);
static_assert(offsetof(NtProcessBasicInformation, InheritedFromUniqueProcessId) == 20);
static_assert(offsetof(NtPebPrefix, BeingDebugged) == 2);
static_assert(offsetof(NtPebPrefix, ProcessParameters) == 0x10);
static_assert(offsetof(NtPebPrefix, SessionId) == 0x1D4);
static_assert(kPebBytesRead == 472);
static_assert(offsetof(NtProcessParametersPrefix, ImagePathName) == 0x38);
static_assert(offsetof(NtProcessParametersPrefix, CommandLine) == 0x40);
static_assert(sizeof(NtProcessParametersPrefix) == 72);
#endif
