/*
 * Builds the command lines of the compared programs, runs them to their end and turns the
 * collected values into table lines. The command builders and WorkFile read the globals `config`
 * and `paths`, so both must be set before those calls. A failed run or missing stamps go through
 * Fail into `failures`, and the caller learns of it from a false result. The line makers accept a
 * Series without measured values and then show "not run" and no verdict. RegisterForBench stands
 * apart: it replaces the contents of the core's process registry.
 */
#include "bench_common.h"

#include "debugger/process_registry.h"
#include "options/interpreter_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

Config config;
Paths paths;
std::vector<std::string> failures;

std::string Narrow(const std::wstring& text)
{
    // WideCharToMultiByte fails for a length of 0, so empty text is answered before it.
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    // The explicit length keeps a terminator out of the count, so the string has exactly the
    // converted size: a lone U+00E9 becomes 2 bytes.
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                        nullptr);
    return narrow;
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "qvbench: %s\n", what.c_str());
    std::fflush(stderr);
    failures.push_back(what);
}

std::wstring Directory(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring OwnDirectory()
{
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return Directory(std::wstring(path.data(), length));
}

std::wstring WorkFile(const std::wstring& name)
{
    return config.workdir + L"\\" + name;
}

std::wstring JoinWords(const std::vector<std::wstring>& words)
{
    std::wstring text;
    for (const std::wstring& word : words) text += (text.empty() ? L"" : L" ") + QuoteArgument(word);
    return text;
}

std::wstring InterpreterChain(const std::wstring& program, const std::wstring& arguments)
{
    return paths.comspec + L" /c " + BuildInterpreterCommand(program, arguments);
}

std::wstring QuorvaneCommand(const std::wstring& arguments, const std::vector<std::wstring>& options)
{
    std::vector<std::wstring> all = {L"--program=" + paths.target, L"--args=" + arguments};
    all.insert(all.end(), options.begin(), options.end());
    return JoinCommandLine(paths.tool, all);
}

std::wstring MinimalDebuggerCommand(const std::wstring& debuggeeCommandLine)
{
    return QuoteArgument(paths.mindbg) + L" " + debuggeeCommandLine;
}

const char* const kFloorLabel = "floor: minimal debugger + minimal nested";

std::wstring FloorCommand(const std::wstring& arguments)
{
    return MinimalDebuggerCommand(QuoteArgument(paths.minNested) + L" " +
                                  BuildInterpreterCommand(paths.target, arguments));
}

bool RunToEnd(const std::string& what, const std::wstring& commandLine, DWORD expectedExitCode,
              std::uint64_t& launchStamp, std::uint64_t& endStamp)
{
    std::wstring error;
    BenchProcess process = BenchProcess::Start(commandLine, error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return false;
    }
    // Set before the wait, so that a run that times out or exits with a wrong code still hands
    // back its launch stamp. A failed start leaves both stamps untouched.
    launchStamp = process.launchStamp();
    DWORD exitCode = 0;
    if (!process.WaitForEnd(kRunLimitMs, endStamp, exitCode)) {
        Fail(what + ": still running after " + std::to_string(kRunLimitMs / 1000) + " s, ended");
        return false;
    }
    if (exitCode != expectedExitCode) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected " + std::to_string(expectedExitCode));
        return false;
    }
    return true;
}

bool ReadStampsOf(const std::string& what, const std::wstring& path, TargetStamps& stamps)
{
    if (ReadTargetStamps(path, stamps)) return true;
    Fail(what + ": the target wrote no stamps to " + Narrow(path));
    return false;
}

TableLine Subheading(const std::string& text)
{
    // With only the label filled, PrintLine takes the line for a subheading and prints no columns.
    return TableLine{text + ":", "", "", "", "", ""};
}

TableLine MeasuredLine(const std::string& label, const Series& series, const std::function<std::string(double)>& format)
{
    TableLine line{label, "not run", "", "", "", ""};
    if (!series.empty()) {
        line.median = format(series.median());
        line.worst = format(series.max());
    }
    return line;
}

TableLine PeerLine(const std::string& label, const Series& series, const Series& quorvane,
                   const std::function<std::string(double)>& format)
{
    TableLine line = MeasuredLine(label, series, format);
    if (!series.empty() && !quorvane.empty() && series.median() > 0) {
        // Below 1 means that quorvane's median is the smaller one: 90 against 120 gives "0.750 x".
        line.comparison = FormatRatio(quorvane.median() / series.median());
    }
    return line;
}

void GoalOnRatio(TableLine& line, const Series& quorvane, const Series& peer, double limit, const std::string& goal)
{
    // Set before the check, so that the goal is shown even when a missing series leaves the
    // verdict empty.
    line.goal = goal;
    if (quorvane.empty() || peer.empty() || peer.median() <= 0) return;
    line.verdict = Verdict(quorvane.median() / peer.median() <= limit);
}

Series PairRatios(const Series& quorvane, const Series& peer)
{
    Series ratios;
    // Values pair up by index, so the longer series loses its tail.
    const std::size_t pairs = std::min(quorvane.values.size(), peer.values.size());
    for (std::size_t index = 0; index < pairs; ++index) {
        const double mine = quorvane.values[index], theirs = peer.values[index];
        // Dropping the pair here, not the value earlier, keeps the later runs aligned: {110, NaN,
        // 90} against {100, 100, 100} gives 1.1 and 0.9.
        if (std::isnan(mine) || std::isnan(theirs) || theirs <= 0) continue;
        ratios.values.push_back(mine / theirs);
    }
    return ratios;
}

TableLine PairRatioLine(const std::string& label, const Series& quorvane, const Series& peer, RatioGoal goal,
                        double limit)
{
    const Series ratios = PairRatios(quorvane, peer);
    TableLine line{label, "not run", "", "", "", ""};
    const std::string bound = FormatNumber(limit, 2);
    switch (goal) {
    case RatioGoal::None: break;
    case RatioGoal::MedianAtMost: line.goal = "median pair <= " + bound; break;
    case RatioGoal::EveryPairAtMost: line.goal = "every pair <= " + bound; break;
    case RatioGoal::MedianAtLeast: line.goal = "median pair >= " + bound; break;
    }
    // From here on there is at least one ratio, which the dereferences of `low` and `high` below
    // depend on.
    if (ratios.empty()) return line;
    const auto [low, high] = std::minmax_element(ratios.values.begin(), ratios.values.end());
    line.median = FormatRatio(ratios.median());
    // For a lower bound the smallest ratio is the worst; in the other cases, None included, it is
    // the largest.
    line.worst = FormatRatio(goal == RatioGoal::MedianAtLeast ? *low : *high);
    // Ratios 0.9, 1.0 and 1.2 print as "0.90-1.20 (3)".
    line.comparison = FormatNumber(*low, 2) + "-" + FormatNumber(*high, 2) + " (" +
                      std::to_string(ratios.values.size()) + ")";
    // The unrounded ratios are compared, so 1.0504 prints as "1.050 x" and still misses a limit of
    // 1.05.
    switch (goal) {
    case RatioGoal::None: break;
    case RatioGoal::MedianAtMost: line.verdict = Verdict(ratios.median() <= limit); break;
    case RatioGoal::EveryPairAtMost: line.verdict = Verdict(*high <= limit); break;
    case RatioGoal::MedianAtLeast: line.verdict = Verdict(ratios.median() >= limit); break;
    }
    return line;
}

void RegisterForBench(const std::vector<DWORD>& processIds)
{
    // The registry is opened once; a later call finds the lock set and only replaces the entries.
    if (!ProcessRegistry.lock) OpenProcessRegistry();
    ProcessRegistry.live.clear();
    for (DWORD processId : processIds) {
        RegistryEntry entry;
        entry.processId = processId;
        ProcessRegistry.live.push_back(std::move(entry));
    }
    // The first four stand for the chain, named in its order, as a run's
    // registrations name it.
    const auto idAt = [&processIds](std::size_t index) { return index < processIds.size() ? processIds[index] : 0; };
    // Absent ids become 0: {10, 20} gives the chain 10, {20, 0}, 0. The ids used here are also in
    // `live`.
    ProcessRegistry.chain = RunChain{idAt(0), {idAt(1), idAt(2)}, idAt(3)};
}
