#pragma once
// Shared set-up of the in-process runtime tests: the settings record, the
// registry's lock and event, fixture processes registered as debuggees would
// be, the title monitor thread, and the runtime probe run as a child.

#include "options/program_options.h"
#include "platform/unique_handle.h"
#include "titles/title_monitor.h"
#include "caller_checks.h"
#include "captured_text.h"
#include "children_job.h"
#include "test_support.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh default settings record, the one the scans and the title monitor of
// the tests are given; also forgets any earlier pattern and placement, so
// every test starts like a new run, and makes sure that the registry's lock
// exists for the scans.
ProgramOptions& FreshSettings();
// The pattern as a run has it: the setting's text, and its compiled form for
// the scans. The options are FreshSettings()'s.
void SetPattern(ProgramOptions& options, const std::wstring& pattern, Caller caller = Caller::current());
// The text with every character that has a meaning in the pattern grammar
// escaped, so that it matches itself.
std::wstring EscapeForPattern(const std::wstring& text);
// A pattern that matches exactly this whole title.
std::wstring ExactTitlePattern(const std::wstring& title);

// Opens the registry once per test program and keeps two entries registered
// for its whole life, so that no test here ever ends the tree: that ending
// decides the one-shot run outcome and is tested in the probe instead.
void EnsureRegistry();
inline constexpr LONG kAnchorEntries = 2;

struct RegistryView {
    LONG count = 0;
    std::vector<DWORD> ids;
    // The entries' own process handles, beside their ids.
    std::vector<HANDLE> processes;
};
// Read under the registry's lock, as every reader does.
RegistryView ReadRegistry(Caller caller = Caller::current());
bool WaitUntilUnregistered(DWORD processId, DWORD timeoutMs = kEventWaitMs);

enum class Registration { Registered, NotRegistered };

// A qvfixture process with a report file of its own. A registered one is
// registered at once (before it shows any window); at the end of the test it
// is ended and its entry has left the registry. Its checks report at the line
// that made it.
class FixtureRun {
public:
    FixtureRun(std::vector<std::wstring> arguments, Registration registration, Caller caller = Caller::current());
    ~FixtureRun();
    FixtureRun(const FixtureRun&) = delete;
    FixtureRun& operator=(const FixtureRun&) = delete;

    DWORD processId() const { return process_.processId; }
    HANDLE handle() const { return process_.process; }
    bool WaitExit(DWORD timeoutMs, DWORD* exitCode = nullptr) { return process_.WaitExit(timeoutMs, exitCode); }
    const std::wstring& reportPath() const { return reportPath_; }
    // Report lines that start with `prefix` ("rect TITLE ", "close TITLE").
    std::vector<std::string> ReportLines(const std::string& prefix) const;
    // The fixture's top-level window with this title once the fixture has
    // reported it ("rect TITLE ..."), that is once it is created, shown (for
    // the visible styles) and painted; null if that did not happen in time.
    // A window found by its title alone may not be visible yet, and a scan
    // passes over invisible windows.
    HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs = kEventWaitMs) const;

private:
    StartedProcess process_;
    std::wstring reportPath_;
    bool registered_;
    Caller caller_;
};

RECT WindowRectOf(HWND window);
std::string RectText(const RECT& rect);  // "LEFT TOP RIGHT BOTTOM"
// The window's place in EnumWindows order, -1 when it is not listed.
int EnumerationIndex(HWND window);
// Reads a title with a bounded wait; empty for a window that does not answer.
std::wstring TitleOf(HWND window, DWORD timeoutMs = 2000);

// One scan, as a tick of the title monitor runs it: true when it matched.
bool ScanMatched();

// The title monitor thread as the supervisor starts it; stopped (WM_QUIT and a
// bounded wait) when this goes out of scope. Its checks report at the line
// that made it.
class TitleMonitorRun {
public:
    explicit TitleMonitorRun(Caller caller = Caller::current());
    // With the gate that its scans pass, as the supervisor starts it.
    explicit TitleMonitorRun(WorkGate& gate, Caller caller = Caller::current());
    ~TitleMonitorRun();
    TitleMonitorRun(const TitleMonitorRun&) = delete;
    TitleMonitorRun& operator=(const TitleMonitorRun&) = delete;
    // True when the thread ended within the wait; its exit code then in `exitCode`.
    bool EndedWithin(DWORD timeoutMs, DWORD* exitCode = nullptr) const;
    bool Stop(DWORD timeoutMs = 10000);
    HANDLE thread() const { return thread_; }

private:
    TitleMonitorRun(WorkGate* gate, Caller caller);
    UniqueHandle queueReady_;
    TitleMonitorStart start_{};
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    Caller caller_;
};

std::wstring RuntimeProbePath();
ProcessResult RunRuntimeProbe(const std::vector<std::wstring>& arguments, DWORD timeoutMs = 2 * kEventWaitMs);
// The probe's "key value" lines; a repeated key keeps its last value.
std::map<std::string, std::string> ProbeValues(const ProcessResult& result);

std::string Hex(DWORD value);  // lower-case, no prefix, as %x writes it

// A .BMP file's bytes with little-endian reads at byte offsets.
struct BmpBytes {
    std::string bytes;
    std::uint32_t Byte(std::size_t at) const { return static_cast<unsigned char>(bytes.at(at)); }
    std::uint32_t U16(std::size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
    std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
    std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
};

struct Colour {
    unsigned red, green, blue;
    bool operator==(const Colour&) const = default;
};
inline constexpr Colour kGreen = {0, 255, 0};
inline constexpr Colour kBlue = {0, 0, 255};

// The colour that a bottom-up file of 24 or 32 bits per pixel holds for
// the screen point (x, y).
Colour PixelAt(const BmpBytes& file, int x, int y);
POINT ClientCentre(HWND window);
bool ScreenShows(POINT at, Colour colour);
RECT DesktopRect();
int DisplayBitsPerPixel();
// The size that a snapshot of the desktop as it is now takes.
std::uint32_t ExpectedSnapshotBytes();
// Header fields and offsets as the file table gives them, for the desktop as
// it is now, and the file's size.
void CheckSnapshotLayout(const BmpBytes& file, Caller caller = Caller::current());
