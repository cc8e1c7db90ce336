/*
 * Tells whether a number is the handle of an event this process inherited while running under a
 * debugger. The debugger test, the inherit flag and the object's type name, asked of ntdll, must
 * each pass; a query that fails counts as a no.
 */
#include "app/supervisor_check.h"

#include <windows.h>

#include <cwchar>

namespace {

// The platform's counted string, the head of OBJECT_TYPE_INFORMATION: the
// type's name.
struct CountedString {
    USHORT length;  // bytes
    USHORT maximumLength;
    const wchar_t* buffer;
};
constexpr int kObjectTypeInformation = 2;
using NtQueryObjectFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

bool IsEvent(HANDLE handle)
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    const auto query = reinterpret_cast<NtQueryObjectFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
    if (query == nullptr) return false;
    // Receives the structure and also the name's characters that it points to, hence the spare
    // room and the alignment for a pointer.
    alignas(8) unsigned char buffer[1024] = {};
    ULONG written = 0;
    // An NTSTATUS: success is >= 0.
    if (query(handle, kObjectTypeInformation, buffer, sizeof buffer, &written) < 0) return false;
    const CountedString& name = *reinterpret_cast<const CountedString*>(buffer);
    const wchar_t kEvent[] = L"Event";
    const std::size_t eventChars = sizeof kEvent / sizeof kEvent[0] - 1;
    // The length is in bytes without a terminator: 5 characters, 10 bytes. Comparing it first
    // keeps a longer name that begins with "Event" from matching.
    return name.buffer != nullptr && name.length == eventChars * sizeof(wchar_t) &&
           std::wmemcmp(name.buffer, kEvent, eventChars) == 0;
}

}  // namespace

bool StartedBySupervisor(std::uintptr_t eventHandleValue)
{
    if (!IsDebuggerPresent()) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(eventHandleValue);
    DWORD flags = 0;
    // An inherited handle keeps its inheritable flag in the child.
    if (!GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) return false;
    return IsEvent(handle);
}
