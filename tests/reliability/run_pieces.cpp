/*
 * Helpers for starting a run of the fixture and for cleaning up after it. The first ones build
 * unique names, the fixture's option strings and a timestamp. The cleanup side takes the process
 * ids of a finished run with the time it ended, and tells a process of that run from a later one
 * with the same id by comparing creation times. The check that only looks and the one that ends
 * processes share this test.
 */
#include "run_pieces.h"

#include <algorithm>
#include <cstdio>

std::wstring UniqueRunName(const std::wstring& stem)
{
    // InterlockedIncrement returns the new value, so two threads never get the same number, and
    // the process id separates test programs running at once. The first call with stem "churn" in
    // process 1234 gives "churn 1234.1".
    static volatile LONG counter = 0;
    return stem + L" " + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(InterlockedIncrement(&counter));
}

std::vector<std::wstring> FixtureOptions(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::wstring joined;
    for (const std::wstring& argument : arguments) {
        // Each argument is quoted by itself before joining, so the separating spaces stay outside
        // the quotes. Without arguments the result still holds a bare --args= option.
        if (!joined.empty()) joined += L' ';
        joined += QuoteArgument(argument);
    }
    return {L"--program=" + program, L"--args=" + joined};
}

FILETIME Now()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return now;
}

namespace {

// Alive, and created no later than `notAfter`: a process of the tree, not a
// newer one that got its id.
bool IsTreeProcessAlive(DWORD processId, const FILETIME& notAfter)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    // A process handle is signalled once the process ends, so a timeout of a zero wait means it is
    // still running.
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    // If the times can't be read, the process stays counted as alive.
    if (alive && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        CompareFileTime(&created, &notAfter) > 0) {
        alive = false;
    }
    CloseHandle(process);
    return alive;
}

std::string ImageNameOf(DWORD processId)
{
    // Looked up in a fresh process list; a process that has gone from it by now is shown as "?".
    const std::vector<ListedProcess> list = ListProcesses();
    const ListedProcess* entry = FindListedProcess(list, processId);
    return entry != nullptr ? WideToUtf8(entry->image) : "?";
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

bool TreeHasEnded(const std::vector<DWORD>& ids, const FILETIME& runEnded)
{
    return std::none_of(ids.begin(), ids.end(), [&](DWORD id) { return IsTreeProcessAlive(id, runEnded); });
}

Leftovers EndLeftovers(const std::vector<DWORD>& ids, const FILETIME& runEnded, DWORD waitMs)
{
    Leftovers left;
    // The usual way out: the whole tree ends within the wait and the result stays at count 0 with
    // no description.
    if (WaitUntil([&] { return TreeHasEnded(ids, runEnded); }, waitMs, 50)) return left;
    for (DWORD id : ids) {
        // Asked again for each id, since some may have ended after the wait gave up, and an id
        // reused by a newer process must not be terminated.
        if (!IsTreeProcessAlive(id, runEnded)) continue;
        ++left.count;
        left.description += " " + Hex(id) + " (" + ImageNameOf(id) + ")";
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process != nullptr) {
            TerminateProcess(process, 0xDEAD);
            // TerminateProcess returns before the process is gone, so its end is awaited, for at
            // most 5 seconds.
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    return left;
}

std::wstring CopyOfFixture(const std::wstring& directory, const std::wstring& fileName)
{
    const std::wstring path = directory + L"\\" + fileName;
    // FALSE lets the copy replace an existing file of that name. An empty path tells the caller
    // that the copy failed.
    return CopyFileW(FixturePath().c_str(), path.c_str(), FALSE) ? path : std::wstring();
}
