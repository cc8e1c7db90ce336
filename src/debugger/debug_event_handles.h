#pragma once
// The process and thread handles that debug events hand over. Windows closes
// them itself when the debugger continues their EXIT_THREAD or EXIT_PROCESS
// event; Wine leaves them open, which over a tree of many short-lived
// processes would grow the supervisor's handle count without bound. This
// keeps them so that, where the platform leaves them open, the debugger
// thread closes them after the continue. Debugger thread only.

#include <windows.h>

#include <map>

struct DebugEventHandles {
    struct ProcessHandles {
        HANDLE process = nullptr;
        std::map<DWORD, HANDLE> threads;  // by thread id
    };
    std::map<DWORD, ProcessHandles> processes;  // by process id
};

// Notes the handles of a CREATE_PROCESS or CREATE_THREAD event.
void NoteEventHandles(DebugEventHandles& handles, const DEBUG_EVENT& event);
// After the event has been continued: closes what the platform left open of
// an EXIT_THREAD or EXIT_PROCESS event's handles, and forgets them.
void ReleaseEventHandles(DebugEventHandles& handles, const DEBUG_EVENT& event);
