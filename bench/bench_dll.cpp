// qvbench_dll: an empty library that the workload loads and frees again and
// again; each load and unload is one debug event for the debugger.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

extern "C" __declspec(dllexport) int QvBenchDllAnswer()
{
    return 42;
}
