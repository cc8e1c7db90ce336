// qvbench: measures Quorvane side by side with its peers and prints one table.
// scripts/bench builds it, times the Linux-side snapshot peers and runs it:
//
//   qvbench.exe --workdir=DIR [--runs=N] [--smoke] [--peers=FILE]
//               [--tool=PATH] [--figures=1,2,...] [--trace]
//
// --workdir   an empty directory for stamps and snapshot files (required)
// --runs      runs per figure; each figure reports medians (default 7)
// --smoke     one run of everything: checks that every benchmark still works;
//             its timings mean nothing
// --peers     lines "NAME MS", one per run of a Linux-side peer (import, xwd)
// --tool      the quorvane.exe to measure (default: the one beside this file)
// --figures   only these figures (1 to 9; 6 and 7 are measured together)
// --trace     after the table, trace the end of three verbose quorvane runs
//
// The exit code is 0 when every benchmark ran, 1 when one could not run (a
// program failed to start, exited with an unexpected code, wrote no stamps,
// or outlived its limit). No goal is ever asserted: a missed goal is shown in
// the table, not in the exit code.

#include "bench_common.h"
#include "bench_figures.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadArguments(int argc, wchar_t** argv)
{
    for (int index = 1; index < argc; ++index) {
        std::wstring argument = argv[index];
        auto value = [&](const wchar_t* name, std::wstring& target) {
            const std::wstring prefix = std::wstring(L"--") + name + L"=";
            if (argument.compare(0, prefix.size(), prefix) != 0) return false;
            target = argument.substr(prefix.size());
            return true;
        };
        std::wstring text;
        if (argument == L"--smoke") {
            config.smoke = true;
        } else if (argument == L"--trace") {
            config.trace = true;
        } else if (value(L"runs", text)) {
            config.runs = _wtoi(text.c_str());
            if (config.runs < 1) return false;
        } else if (value(L"figures", text)) {
            config.figures.insert(0);  // figure 0 is none: --figures=0 runs none of them
            for (wchar_t character : text) {
                if (character >= L'1' && character <= L'9') config.figures.insert(character == L'7' ? 6 : character - L'0');
            }
        } else if (!value(L"workdir", config.workdir) && !value(L"peers", config.peers) &&
                   !value(L"tool", config.tool)) {
            std::fprintf(stderr, "qvbench: unknown argument: %s\n", Narrow(argument).c_str());
            return false;
        }
    }
    if (config.smoke) config.runs = 1;
    if (config.workdir.empty()) {
        std::fprintf(stderr, "qvbench: --workdir=DIR is required\n");
        return false;
    }
    return true;
}

std::string PlatformName()
{
    using WineVersion = const char*(__cdecl*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto wineVersion = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wineVersion != nullptr) return std::string("Wine ") + wineVersion();
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (!ReadArguments(argc, argv)) return 2;
    const std::wstring bin = OwnDirectory();
    paths.tool = config.tool.empty() ? bin + L"quorvane.exe" : config.tool;
    paths.target = bin + L"qvbench_target.exe";
    paths.mindbg = bin + L"qvbench_mindbg.exe";
    paths.minNested = bin + L"qvbench_min_nested.exe";
    paths.minimal = bin + L"qvbench_minimal.exe";
    paths.minimalWindow = bin + L"qvbench_minimal_window.exe";
    wchar_t comspec[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH) == 0) lstrcpyW(comspec, L"cmd");
    paths.comspec = comspec;

    const DWORD started = GetTickCount();
    std::vector<TableSection> sections;
    if (config.Wants(1)) sections.push_back(SupervisionOverhead());
    if (config.Wants(2)) sections.push_back(StartAndEnd());
    if (config.Wants(3)) sections.push_back(MatchLatency());
    if (config.Wants(3)) sections.push_back(ShortTitles());
    if (config.Wants(3)) sections.push_back(ReadmeCommand());
    if (config.Wants(3)) sections.push_back(TitleWatchCost());
    if (config.Wants(4)) sections.push_back(DesktopSnapshot());
    if (config.Wants(5)) sections.push_back(ScanCost());
    if (config.Wants(5)) sections.push_back(ScanScale());
    if (config.Wants(6)) {
        for (TableSection& section : InstancesAndMemory()) sections.push_back(section);
    }
    if (config.Wants(8)) sections.push_back(WideTree());
    if (config.Wants(9)) sections.push_back(PerEvent());

    std::string heading = "Quorvane benchmarks on " + PlatformName() + ": " +
                          (config.smoke ? std::string("smoke run, one iteration of everything (timings mean nothing)")
                                        : std::to_string(config.runs) + " runs per figure, medians");
    std::vector<std::string> footnotes = {
        "compared: quorvane's median divided by this line's median, or the difference of the medians;",
        "          on a \"pair by pair\" line, the range of quorvane's run divided by the floor's run of the",
        "          same round (the number of pairs in brackets), its median in the median column",
        "clock: GetSystemTimeAsFileTime across processes (Wine: 100 ns; Windows XP: 10-15.6 ms ticks),",
        "       QueryPerformanceCounter inside one process",
        "benchmarked in " + FormatNumber((GetTickCount() - started) / 1000.0, 1) + " s",
    };
    for (const std::string& failure : failures) footnotes.push_back("FAILED: " + failure);
    PrintTable(heading, sections, footnotes);
    if (config.trace) {
        std::printf("\n");
        for (const std::string& line : EndTrace()) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return failures.empty() ? 0 : 1;
}
