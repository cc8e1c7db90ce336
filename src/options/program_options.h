#pragma once
// The settings record. It is written only by the parser
// (options/parse_command_line.h), before any other thread exists, and read by
// every thread without a lock afterwards. Only the entry points read the
// published pointer; the supervisor hands the record to each thread and
// subsystem it starts.

#include <windows.h>

#include <cstdint>
#include <string>

// A placement setting that was not given on the command line.
inline constexpr std::uint32_t kPlacementNotGiven = 0x80000000u;

struct ProgramOptions {
    bool help = false;
    bool version = false;
    std::wstring regex;
    bool verbose = false;
    std::uint32_t frequency = 3;
    std::uint32_t timeout = 0;
    std::wstring crashsnapshot;
    // A minidump of the faulting process, written on a crash.
    std::wstring crashdump;
    // The run's report: JSON for a name ending in .json, JUnit XML for .xml.
    std::wstring report;
    std::wstring regexsnapshot;
    std::wstring timeoutsnapshot;
    std::wstring program;
    std::wstring args;
    bool defer = false;
    std::uint32_t x = kPlacementNotGiven;
    std::uint32_t y = kPlacementNotGiven;
    std::uint32_t width = kPlacementNotGiven;
    std::uint32_t height = kPlacementNotGiven;
    bool searchall = false;
    bool closeonmatch = false;
    // An access violation counts at its first chance, also one the program
    // goes on to handle; off, only exceptions nothing handled are crashes.
    bool handledfaults = true;
    std::uintptr_t shutdownevent = 0;
    int argc = 0;
    wchar_t** argv = nullptr;
};

// The process-wide settings pointer: null until the entry point has built the
// record, then set once, before parsing. Read by the entry points (app/) and
// by SettingsAreVerbose, nowhere below.
extern const ProgramOptions* Settings;

// Whether the published settings turn the verbose log on: what the entry
// points hand to ConfigureDiagnostics.
bool SettingsAreVerbose();

bool HasWindowPlacement(const ProgramOptions& options);
