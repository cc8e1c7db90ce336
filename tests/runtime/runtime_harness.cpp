/*
 * Sets up what the in-process runtime tests run against and reads back the results. One settings
 * record and one scan state are shared by the whole program: FreshSettings resets both, SetPattern
 * fills in the pattern, and scans and title monitor threads then work from them, so a test calls
 * them in that order. Fixture processes and registry reads go through the real process registry,
 * which is opened once and kept populated by anchor entries. The rest runs the probe program,
 * parses its output, and compares snapshot files with the desktop as it is at that moment.
 */
#include "runtime_harness.h"

#include "debugger/process_monitor.h"
#include "debugger/process_registry.h"
#include "titles/title_monitor.h"
#include "titles/window_check.h"

#include <doctest.h>

#include <cstdio>

namespace {

ProgramOptions testSettings;
// What the scans of a test work from: the settings above and their pattern.
TitleWatch testWatch;

// The text the platform keeps for another process's window is read without
// a message, so a window that does not answer is found too.
bool HasTitle(HWND window, const std::wstring& title)
{
    // Room for one character beyond the wanted title, plus the terminator, so a longer title is
    // not cut to a false match. For "abc" the buffer holds 5: a window titled "abcd" yields length
    // 4, which differs from 3.
    std::wstring text(title.size() + 2, L'\0');
    const int length = GetWindowTextW(window, &text[0], static_cast<int>(text.size()));
    return length >= 0 && static_cast<std::size_t>(length) == title.size() &&
           text.compare(0, title.size(), title) == 0;
}

// Carried through EnumWindows by its LPARAM; `index` counts the windows passed so far, and `found`
// keeps its starting value unless `wanted` turns up.
struct IndexSearch {
    HWND wanted;
    int index;
    int found;
};

BOOL CALLBACK CountUntil(HWND window, LPARAM parameter)
{
    IndexSearch& search = *reinterpret_cast<IndexSearch*>(parameter);
    if (window == search.wanted) {
        search.found = search.index;
        // Ends the enumeration early. EnumWindows then returns FALSE as well, so the answer is
        // taken from `found` and not from its result.
        return FALSE;
    }
    ++search.index;
    return TRUE;
}

}  // namespace

ProgramOptions& FreshSettings()
{
    // A scan takes the registry lock, which the supervisor creates first.
    EnsureRegistry();
    // Assigned in place: the record keeps its address, so references returned earlier and the
    // pointer in testWatch still refer to it.
    testSettings = ProgramOptions();
    testWatch = TitleWatch();
    testWatch.settings = &testSettings;
    testWatch.copyTreeIds = &CopyRegisteredIds;
    WindowPlaced = false;
    return testSettings;
}

void SetPattern(ProgramOptions& options, const std::wstring& pattern, Caller caller)
{
    options.regex = pattern;
    // The compiled pattern goes into testWatch, whose settings are testSettings. With any other
    // record, the pattern's text and its compiled form would belong to different settings.
    REQUIRE_AT(caller, &options == &testSettings);
    REQUIRE_AT(caller, CompileTitlePattern(pattern, testWatch.pattern));
}

std::wstring EscapeForPattern(const std::wstring& text)
{
    std::wstring escaped;
    for (wchar_t c : text) {
        // "a.b (1)" becomes "a\.b \(1\)"; the backslash is in the set too, so one in the title is
        // doubled.
        if (std::wstring(L"\\^$.|?*+()[]{}").find(c) != std::wstring::npos) escaped += L'\\';
        escaped += c;
    }
    return escaped;
}

std::wstring ExactTitlePattern(const std::wstring& title)
{
    return L"^" + EscapeForPattern(title) + L"$";
}

void EnsureRegistry()
{
    // The lock doubles as the sign that the registry is open, so later calls add no further
    // anchors.
    if (ProcessRegistry.lock) return;
    OpenProcessRegistry();
    // The test program itself never ends while its tests run, so its entries
    // are watched for good; the ids are ones no real process has.
    for (LONG anchor = 0; anchor < kAnchorEntries; ++anchor) {
        RegisterProcess(GetCurrentProcess(), 0x7FFFFF00u + static_cast<DWORD>(anchor));
    }
}

RegistryView ReadRegistry(Caller caller)
{
    RegistryView view;
    // A bounded wait, so a lock that is never released fails the test instead of hanging it. An
    // abandoned mutex fails here too, as its result is not WAIT_OBJECT_0.
    REQUIRE_AT(caller, WaitForSingleObject(ProcessRegistry.lock.get(), 10000) == WAIT_OBJECT_0);
    view.count = static_cast<LONG>(ProcessRegistry.live.size());
    for (const RegistryEntry& entry : ProcessRegistry.live) {
        view.ids.push_back(entry.processId);
        // Borrowed, not duplicated: the entry still owns the handle. Both lists are filled in one
        // pass, so the same index names the same entry in each.
        view.processes.push_back(entry.process.get());
    }
    ReleaseMutex(ProcessRegistry.lock.get());
    return view;
}

bool WaitUntilUnregistered(DWORD processId, DWORD timeoutMs)
{
    // Each poll takes and releases the lock anew, which lets a watcher remove the entry between
    // two polls.
    return WaitUntil([processId] {
        for (DWORD id : ReadRegistry().ids) {
            if (id == processId) return false;
        }
        return true;
    }, timeoutMs);
}

FixtureRun::FixtureRun(std::vector<std::wstring> arguments, Registration registration, Caller caller)
    : registered_(registration == Registration::Registered), caller_(caller)
{
    // Numbers the directories, so fixtures alive at the same time never share a report file.
    static unsigned fixtureNumber = 0;
    const std::wstring directory = MakeTestDirectory(L"runtime-fixture-" + std::to_wstring(++fixtureNumber));
    reportPath_ = directory + L"\\report.txt";
    arguments.push_back(L"report=" + reportPath_);
    process_ = StartFixtureProcess(arguments);
    REQUIRE_AT(caller_, process_.process != nullptr);
    if (registered_) {
        EnsureRegistry();
        RegisterProcess(process_.process, process_.processId);
    }
}

FixtureRun::~FixtureRun()
{
    const DWORD processId = process_.processId;
    process_.Kill();
    // Waiting here keeps a dying fixture's entry out of the next test's counts. It is a CHECK
    // because a failing REQUIRE throws, which a destructor must not do.
    if (registered_) CHECK_AT(caller_, WaitUntilUnregistered(processId));
}

std::vector<std::string> FixtureRun::ReportLines(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& line : ReadLines(reportPath_)) {
        if (line.compare(0, prefix.size(), prefix) == 0) matching.push_back(line);
    }
    return matching;
}

HWND FixtureRun::WaitForWindow(const std::wstring& title, DWORD timeoutMs) const
{
    // The closing space keeps a report for "Main2" from passing as one for "Main".
    const std::string reported = "rect " + WideToUtf8(title) + " ";
    HWND found = nullptr;
    WaitUntil([&] {
        if (ReportLines(reported).empty()) return false;
        found = FindTopLevelWindowOf(process_.processId, [&title](HWND window) { return HasTitle(window, title); });
        return found != nullptr;
    }, timeoutMs, 20);
    return found;
}

RECT WindowRectOf(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

std::string RectText(const RECT& rect)
{
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
           std::to_string(rect.bottom);
}

int EnumerationIndex(HWND window)
{
    // Starts at -1, which remains when the window is never met; the third window listed gives 2.
    IndexSearch search{window, 0, -1};
    EnumWindows(CountUntil, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TitleOf(HWND window, DWORD timeoutMs)
{
    DWORD_PTR length = 0;
    // The length and the text are two messages, each with its own timeout, so the whole call can
    // take up to twice `timeoutMs`.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &length)) return {};
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&title[0]), SMTO_ABORTIFHUNG,
                             timeoutMs, &copied)) {
        return {};
    }
    // The title may have become shorter between the two messages; this drops the terminator and
    // any unused zeros after the text.
    title.resize(wcsnlen(title.c_str(), title.size()));
    return title;
}

bool ScanMatched()
{
    // A new list for each scan, so no ids carry over from an earlier one.
    std::vector<DWORD> registeredIds;
    return !ScanWindows(testWatch, registeredIds);
}

TitleMonitorRun::TitleMonitorRun(Caller caller) : TitleMonitorRun(nullptr, caller) {}

TitleMonitorRun::TitleMonitorRun(WorkGate& gate, Caller caller) : TitleMonitorRun(&gate, caller) {}

TitleMonitorRun::TitleMonitorRun(WorkGate* gate, Caller caller) : caller_(caller)
{
    // Manual-reset and initially unsignalled: once set it stays set, however many waits are made
    // on it.
    queueReady_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    REQUIRE_AT(caller_, queueReady_.valid());
    // The thread is given the settings record, not testWatch, so the form that SetPattern compiled
    // is not passed to it. The event is lent; queueReady_ keeps owning it.
    start_ = TitleMonitorStart{&testSettings, GetCommandLineW(), queueReady_.get(), gate, nullptr, &CopyRegisteredIds};
    thread_ = StartTitleMonitorThread(start_, threadId_);
    REQUIRE_AT(caller_, thread_ != nullptr);
}

TitleMonitorRun::~TitleMonitorRun()
{
    CHECK_AT(caller_, Stop());
    CloseHandle(thread_);
}

bool TitleMonitorRun::EndedWithin(DWORD timeoutMs, DWORD* exitCode) const
{
    // On a timeout `exitCode` is left untouched.
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode != nullptr) GetExitCodeThread(thread_, exitCode);
    return true;
}

bool TitleMonitorRun::Stop(DWORD timeoutMs)
{
    RequestTitleMonitorStop(thread_, threadId_, queueReady_.get());
    // The handle stays open until the destructor, which calls Stop again even after a test has
    // done so; waiting on an ended thread returns at once.
    return WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
}

std::wstring RuntimeProbePath()
{
    return BinDirectory() + L"\\runtime_probe.exe";
}

ProcessResult RunRuntimeProbe(const std::vector<std::wstring>& arguments, DWORD timeoutMs)
{
    return RunProgram(RuntimeProbePath(), arguments, timeoutMs);
}

std::map<std::string, std::string> ProbeValues(const ProcessResult& result)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    const std::string& text = result.standardOutput;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        // Split at the first space only, so a value may contain spaces; a line without one is
        // skipped.
        if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
        start = end + 1;
    }
    return values;
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
    return text;
}

Colour PixelAt(const BmpBytes& file, int x, int y)
{
    const std::uint32_t bits = file.U16(28);
    const std::int32_t width = file.I32(18);
    const std::int32_t height = file.I32(22);
    // Rows are padded to whole 4-byte units: 3 pixels of 24 bits take 9 bytes, and (72 + 31) / 32
    // * 4 gives 12.
    const std::uint32_t rowBytes = (bits * static_cast<std::uint32_t>(width) + 31) / 32 * 4;
    // The file's first row is the bottom of the screen, so y = 0 lies `height - 1` rows after the
    // start of the pixels.
    const std::size_t at = file.U32(10) + static_cast<std::size_t>(height - 1 - y) * rowBytes +
                           static_cast<std::size_t>(x) * (bits / 8);
    // Each pixel is blue, green, red (and one unused byte at 32 bits).
    return {file.Byte(at + 2), file.Byte(at + 1), file.Byte(at)};
}

POINT ClientCentre(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    // A client rectangle starts at (0, 0), so its right and bottom are its width and height.
    POINT centre = {client.right / 2, client.bottom / 2};
    ClientToScreen(window, &centre);
    return centre;
}

bool ScreenShows(POINT at, Colour colour)
{
    HDC screen = GetDC(nullptr);
    const COLORREF shown = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    // GetPixel gives CLR_INVALID for a point it cannot read; RGB never sets the top byte, so that
    // compares as false.
    return shown == RGB(colour.red, colour.green, colour.blue);
}

RECT DesktopRect()
{
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    return desktop;
}

int DisplayBitsPerPixel()
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
    return bits;
}

namespace {

struct SnapshotShape {
    std::int32_t width, height;
    std::uint32_t bits, tableEntries, imageBytes;
};

SnapshotShape ExpectedShape()
{
    const RECT desktop = DesktopRect();
    SnapshotShape shape = {};
    shape.width = desktop.right - desktop.left;
    shape.height = desktop.bottom - desktop.top;
    shape.bits = static_cast<std::uint32_t>(DisplayBitsPerPixel());
    // 8 bits per pixel give 256 table entries; 24 and 32 give none.
    shape.tableEntries = shape.bits < 24 ? 1u << shape.bits : 0u;
    // At 1920 by 1080 and 32 bits, a row takes 7,680 bytes and the image 8,294,400.
    shape.imageBytes = (shape.bits * static_cast<std::uint32_t>(shape.width) + 31) / 32 * 4 *
                       static_cast<std::uint32_t>(shape.height);
    return shape;
}

}  // namespace

std::uint32_t ExpectedSnapshotBytes()
{
    const SnapshotShape shape = ExpectedShape();
    // File header, info header, 4 bytes for each table entry, then the pixels.
    return 14 + 40 + 4 * shape.tableEntries + shape.imageBytes;
}

void CheckSnapshotLayout(const BmpBytes& file, Caller caller)
{
    // The last field read below covers bytes 50 to 53; a shorter file would make the reads throw.
    REQUIRE_AT(caller, file.bytes.size() >= 54);
    const SnapshotShape shape = ExpectedShape();
    CHECK_EQ_AT(caller, file.bytes.substr(0, 2), "BM");
    CHECK_EQ_AT(caller, file.U32(2), 14 + 40 + 4 * shape.tableEntries + shape.imageBytes);
    // Compared with the real length as well, so a file cut short fails even when its header is
    // right.
    CHECK_EQ_AT(caller, file.U32(2), file.bytes.size());
    CHECK_EQ_AT(caller, file.U16(6), 0);
    CHECK_EQ_AT(caller, file.U16(8), 0);
    CHECK_EQ_AT(caller, file.U32(10), 14 + 40 + 4 * shape.tableEntries);
    CHECK_EQ_AT(caller, file.U32(14), 40);
    CHECK_EQ_AT(caller, file.I32(18), shape.width);
    CHECK_EQ_AT(caller, file.I32(22), shape.height);  // positive: rows run bottom-up
    CHECK_EQ_AT(caller, file.U16(26), 1);
    CHECK_EQ_AT(caller, file.U16(28), shape.bits);
    CHECK_EQ_AT(caller, file.U32(30), BI_RGB);
    CHECK_EQ_AT(caller, file.U32(34), shape.imageBytes);
    CHECK_EQ_AT(caller, file.I32(38), 0);
    CHECK_EQ_AT(caller, file.I32(42), 0);
    CHECK_EQ_AT(caller, file.U32(46), shape.tableEntries);
    CHECK_EQ_AT(caller, file.U32(50), 0);
}
