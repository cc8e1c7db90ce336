/*
 * Starts programs for the tests, watches them and examines what they leave behind. A captured run
 * connects the program to two pipes, which two threads drain into strings while it runs; finishing
 * the run waits for the program, then for the threads, and only then hands out the text. Programs
 * driven while they run are held by an owning object that ends them. The rest finds processes and
 * windows by polling or enumeration, handles test files and text encodings, and checks logs and
 * desktop snapshots.
 */
#include "test_support.h"

#include "host_shell.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <exception>

namespace {

// Thread body that drains one pipe. It owns the heap-allocated pair and deletes it, while the
// string belongs to the run, which must therefore outlive the thread.
DWORD WINAPI ReadPipe(void* parameter)
{
    auto& reader = *static_cast<std::pair<HANDLE, std::string*>*>(parameter);
    char buffer[4096];
    DWORD read = 0;
    // ReadFile fails once the last write end of the pipe is closed, and that ends the loop.
    while (ReadFile(reader.first, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        reader.second->append(buffer, read);
    }
    delete &reader;
    return 0;
}

// A program reading this as its input meets the end of the file at once instead of waiting for a
// console.
HANDLE InheritableNul()
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

// The handles stay the caller's to close. They must be inheritable, and the process must be
// created with handle inheritance on, or the program cannot use them.
STARTUPINFOW StandardStreams(HANDLE input, HANDLE output, HANDLE error)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    return startup;
}

// Starts the program at once and returns while it runs. Its output is drained from here on, so a
// program that writes more than a pipe holds does not block until Finish is called.
CapturedRun::CapturedRun(const std::wstring& commandLine)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    CreatePipe(&out_.pipe, &outWrite, &inherit, 0);
    CreatePipe(&err_.pipe, &errWrite, &inherit, 0);
    // Both ends were created inheritable; the read ends are taken back so that the program
    // receives only the write ends.
    SetHandleInformation(out_.pipe, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_.pipe, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = InheritableNul();
    STARTUPINFOW startup = StandardStreams(input, outWrite, errWrite);
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    // Taken before the start, so the elapsed time includes creating the process.
    startTick_ = GetTickCount();
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        processId_ = info.dwProcessId;
    }
    // This process must give up its own copies of the write ends, or the readers would never see
    // the end of the pipes. If the start failed, no writer is left and both readers end at once.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    readers_[0] = CreateThread(nullptr, 0, ReadPipe, new std::pair<HANDLE, std::string*>(out_.pipe, &out_.bytes), 0, nullptr);
    readers_[1] = CreateThread(nullptr, 0, ReadPipe, new std::pair<HANDLE, std::string*>(err_.pipe, &err_.bytes), 0, nullptr);
}

CapturedRun::~CapturedRun()
{
    // A run nobody finished is ended here with no waiting time, since the readers still write into
    // this object's strings.
    if (!finished_) Finish(0);
}

bool CapturedRun::HasExited() const
{
    // A program that never started, or a run already finished, counts as exited.
    return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

// Waits for the program, ends it if the time runs out, then collects the output. The work is done
// once; later calls return the stored result and ignore their timeout.
ProcessResult CapturedRun::Finish(DWORD timeoutMs)
{
    if (finished_) return result_;
    finished_ = true;
    if (process_ == nullptr) {
        result_.exitCode = 0xFFFFFFFF;
        result_.standardError = "CreateProcess failed";
    } else {
        result_.processId = processId_;
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            result_.timedOut = true;
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 10000);
        }
        // Unsigned subtraction stays right when the tick counter wraps. After a timeout the figure
        // includes the time taken to end the program.
        result_.elapsedMs = GetTickCount() - startTick_;
        // For a program ended above this normally reads 0xDEAD, so `timedOut` is what tells a
        // timeout from a program's own exit code.
        GetExitCodeProcess(process_, &result_.exitCode);
    }
    // Whatever of its tree is still alive would hold the pipes open; the
    // platform's own ending of the tree may take a while on a loaded machine.
    if (WaitForMultipleObjects(2, readers_, TRUE, 15000) != WAIT_OBJECT_0) {
        result_.pipeHeldOpen = true;
        TerminateThread(readers_[0], 0);
        TerminateThread(readers_[1], 0);
    }
    for (HANDLE handle : {readers_[0], readers_[1], out_.pipe, err_.pipe, process_}) {
        if (handle != nullptr) CloseHandle(handle);
    }
    // The handle is closed by now; null keeps HasExited from waiting on it.
    process_ = nullptr;
    // Copied only after the wait for the readers, which append to these strings until then.
    result_.standardOutput = out_.bytes;
    result_.standardError = err_.bytes;
    return result_;
}

// Runs a finished command line from start to end; the run object lives only for this call.
ProcessResult RunCommand(const std::wstring& commandLine, DWORD timeoutMs)
{
    CapturedRun run(commandLine);
    return run.Finish(timeoutMs);
}

ProcessResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         DWORD timeoutMs)
{
    return RunCommand(JoinCommandLine(program, arguments), timeoutMs);
}

// Leaving scope ends the program, so a test that stops early leaves none running.
StartedProcess::~StartedProcess()
{
    Kill();
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : process(other.process), processId(other.processId)
{
    // Only one object may own the handle; the source becomes empty and its Kill does nothing.
    other.process = nullptr;
}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept
{
    // Assigning an object to itself must not end its own process.
    if (this != &other) {
        Kill();
        process = other.process;
        processId = other.processId;
        other.process = nullptr;
    }
    return *this;
}

// Can be called repeatedly: once the handle is closed and null, further calls return at once.
void StartedProcess::Kill()
{
    if (process == nullptr) return;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, 0xDEAD);
        // TerminateProcess only begins the ending; the bounded wait lets it complete before the
        // handle is closed.
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
    process = nullptr;
}

// False means still running or never started, and `exitCode` is then left untouched. The handle
// stays open, so the call can be repeated.
bool StartedProcess::WaitExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (process == nullptr || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode != nullptr) GetExitCodeProcess(process, exitCode);
    return true;
}

StartedProcess StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    StartedProcess started;
    std::wstring commandLine = JoinCommandLine(program, arguments);
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // A failed start leaves `started` empty, which callers can tell by its null process handle.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
        started.processId = info.dwProcessId;
    }
    return started;
}

std::wstring BinDirectory()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory = path;
    // The separator is dropped too, which is why the paths built on this add their own backslash.
    return directory.substr(0, directory.find_last_of(L"\\/"));
}

std::wstring ToolPath() { return BinDirectory() + L"\\quorvane.exe"; }
std::wstring FixturePath()
{
    // QV_FIXTURE picks another build's fixture: a 64-bit tool runs the
    // end-to-end tests on the 32-bit fixture too.
    wchar_t overridden[MAX_PATH] = {};
    // Zero means that the variable is unset or empty, and the fixture beside the test program is
    // used.
    if (GetEnvironmentVariableW(L"QV_FIXTURE", overridden, MAX_PATH) > 0) return overridden;
    return BinDirectory() + L"\\qvfixture.exe";
}
std::wstring ProbePath() { return BinDirectory() + L"\\diagnostics_probe.exe"; }

// The process id in the name keeps test programs running at the same time apart; within one
// program, `name` must differ from test to test.
std::wstring MakeTestDirectory(const std::wstring& name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring directory = std::wstring(temp) + L"qvtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    CreateDirectoryW(directory.c_str(), nullptr);
    // Process ids come round again: a directory left by an earlier run starts empty.
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Only files are deleted; the "." and ".." entries are directories and so are passed
            // over.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                DeleteFileW((directory + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return directory;
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::wstring& path)
{
    // Full sharing allows reading a log while the program that writes it still has it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// Splits at "\n" and drops one "\r" before it. Text after the last newline is left out, so a line
// still being written does not appear.
std::vector<std::string> ReadLines(const std::wstring& path)
{
    std::vector<std::string> lines;
    std::string bytes = ReadFileBytes(path);
    std::size_t start = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\n') continue;
        std::string line = bytes.substr(start, at - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = at + 1;
    }
    return lines;
}

// Replaces an existing file. No sharing is granted, so others cannot open it until the write is
// done.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string WideToUtf8(const std::wstring& text)
{
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminator is counted and embedded NULs survive: one unit U+00E9 becomes two bytes.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) return {};
    // Measured first as above; a character outside the basic plane takes four bytes and becomes
    // two units.
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], units);
    return out;
}

// Turns "a\nb" into "a\r\nb". The input must hold bare newlines: an existing "\r\n" would gain a
// second "\r".
std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Polls until the condition holds or the time is up. The condition runs on the calling thread, and
// its own duration comes on top of the bound.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // One last test after the deadline catches a change during the final sleep. The difference
        // is right across a counter wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCount() - start >= timeoutMs) return condition();
        Sleep(pollMs);
    }
}

bool IsProcessAlive(DWORD processId)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    // A process that cannot be opened is reported as not alive.
    if (process == nullptr) return false;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

std::vector<ListedProcess> ListProcesses()
{
    std::vector<ListedProcess> list;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        std::wstring image = entry.szExeFile;
        image = image.substr(image.find_last_of(L"\\/") + 1);
        list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, image});
    }
    CloseHandle(snapshot);
    return list;
}

// Returns a pointer into the caller's list, which must outlive its use.
const ListedProcess* FindListedProcess(const std::vector<ListedProcess>& list, DWORD processId)
{
    for (const ListedProcess& entry : list) {
        if (entry.processId == processId) return &entry;
    }
    return nullptr;
}

bool WaitUntilProcessGone(DWORD processId, DWORD timeoutMs)
{
    return WaitUntil([processId] {
        // Both must agree: a process can have ended and still be listed. The temporary list lives
        // until the comparison with null is done.
        return !IsProcessAlive(processId) && FindListedProcess(ListProcesses(), processId) == nullptr;
    }, timeoutMs, 50);
}

std::vector<DWORD> ProcessIdsByImageName(const std::wstring& name)
{
    std::vector<DWORD> found;
    for (const ListedProcess& entry : ListProcesses()) {
        // The comparison ignores case and covers the whole name, extension included.
        if (lstrcmpiW(entry.image.c_str(), name.c_str()) == 0) found.push_back(entry.processId);
    }
    return found;
}

namespace {

// Carries the wanted title into the enumeration and the match out of it; `title` is borrowed from
// the caller.
struct WindowSearch {
    const std::wstring* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter)
{
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(parameter);
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    // The time limit keeps a window that does not answer from blocking the search; such a window
    // is skipped.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 500,
                             &ignored)) {
        return TRUE;
    }
    // The whole title must match. The buffer holds 511 characters and the terminator, so a longer
    // title cannot be found.
    if (*search.title == text) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// The state of one search by process; `failure` carries an exception past the enumeration.
struct ProcessWindowSearch {
    DWORD processId;
    const std::function<bool(HWND)>* wanted;
    HWND found;
    std::exception_ptr failure;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter)
{
    ProcessWindowSearch& search = *reinterpret_cast<ProcessWindowSearch*>(parameter);
    // Nothing may unwind through the platform's enumeration: what `wanted`
    // throws (a failed check, say) is carried out and thrown again after it.
    try {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        // The owner is compared first, so `wanted` is asked only about windows of the given
        // process.
        if (owner != search.processId || !(*search.wanted)(window)) return TRUE;
        search.found = window;
    } catch (...) {
        search.failure = std::current_exception();
    }
    // Reached after a match and after an exception alike; both stop the enumeration.
    return FALSE;
}

}  // namespace

HWND FindTopLevelWindow(const std::wstring& title)
{
    WindowSearch search{&title, nullptr};
    // The enumeration calls back before it returns, so `search` can live on the stack. Its result
    // is ignored because stopping at a match also makes it report FALSE.
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Gives the first window of the process that `wanted` accepts, or null. Whatever `wanted` throws
// reaches the caller.
HWND FindTopLevelWindowOf(DWORD processId, const std::function<bool(HWND)>& wanted)
{
    ProcessWindowSearch search{processId, &wanted, nullptr, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (search.failure) std::rethrow_exception(search.failure);
    return search.found;
}

// The stem "Main" in process 1234 gives "Main 1234.1", then "Main 1234.2". The counter is not
// synchronised, so calls must not overlap.
std::wstring UniqueTitle(const std::wstring& stem)
{
    static unsigned counter = 0;
    return stem + L" " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}

// Collects the process ids from the log's process creation lines, in log order and with repeats
// kept.
std::vector<DWORD> TreeProcessIds(const std::string& verboseLog)
{
    std::vector<DWORD> ids;
    const std::string marker = "verbose: CREATE_PROCESS_DEBUG_EVENT - P: 0x";
    for (std::size_t at = verboseLog.find(marker); at != std::string::npos; at = verboseLog.find(marker, at + 1)) {
        // The digits after the marker are hexadecimal and end at the first other character:
        // "0x1A4," gives 420. No digits give 0, which is dropped.
        unsigned long id = std::strtoul(verboseLog.c_str() + at + marker.size(), nullptr, 16);
        if (id != 0) ids.push_back(static_cast<DWORD>(id));
    }
    return ids;
}

bool LogEndsWithReturnCode(const std::string& log, int code)
{
    const std::string ending = "verbose: Return Code was " + std::to_string(code) + "\r\n\r\n";
    // The size is compared first because the subtraction would wrap for a log shorter than the
    // ending. Anything after the two line ends makes the answer false.
    return log.size() >= ending.size() && log.compare(log.size() - ending.size(), ending.size(), ending) == 0;
}

namespace {

std::uint32_t Read32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// As with the 32-bit read, the bytes are taken in the machine's own order, which on Windows is the
// file's little-endian order.
std::uint16_t Read16(const std::string& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

}  // namespace

std::string SnapshotProblem(const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    // 14 bytes of file header and 40 of info header; every fixed offset read below lies within
    // them.
    if (bytes.size() < 54) return "missing or shorter than the headers";
    if (bytes[0] != 'B' || bytes[1] != 'M') return "no BM signature";
    if (Read32(bytes, 2) != bytes.size()) return "bfSize is not the file size";
    const std::uint32_t colours = Read32(bytes, 14 + 32);
    // Pixels must start right after the colour table of 4 bytes an entry: 256 colours give 54 +
    // 1024 = 1078, none give 54.
    if (Read32(bytes, 10) != 54 + 4 * colours) return "bfOffBits does not follow the colour table";
    if (Read32(bytes, 14) != 40) return "biSize is not 40";
    const LONG width = static_cast<LONG>(Read32(bytes, 18));
    const LONG height = static_cast<LONG>(Read32(bytes, 22));
    // The height must be positive, so a bitmap stored top-down, with a negative height, is turned
    // down here.
    if (width != GetSystemMetrics(SM_CXSCREEN) || height != GetSystemMetrics(SM_CYSCREEN)) {
        return "not the desktop's size";
    }
    const std::uint32_t bits = Read16(bytes, 28);
    // Rounds a row up to a multiple of 32 bits: 5 pixels at 24 bits are 120 bits, rounded to 128,
    // so 16 bytes.
    const std::uint32_t rowBytes = ((bits * static_cast<std::uint32_t>(width) + 31) & ~31u) / 8;
    if (Read32(bytes, 34) != rowBytes * static_cast<std::uint32_t>(height)) return "biSizeImage is wrong";
    // A real reader: a stray fourth byte at 32 bits reads as transparency.
    const std::string opaque = IdentifyFormat(path, "%[opaque]");
    if (opaque != "true") return "ImageMagick does not read it as opaque: " + opaque;
    return {};
}
