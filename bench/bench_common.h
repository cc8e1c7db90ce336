#pragma once
// What every figure of the benchmark run shares: its configuration, the paths
// of the programs it starts, the failures it records, the command lines of
// Quorvane and its peers, one run to its end, and the table lines.

#include "bench_clock.h"
#include "bench_process.h"
#include "bench_table.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Limits of single runs: far above any normal run, so that a hang ends as a
// failed run instead of a hung benchmark.
constexpr DWORD kRunLimitMs = 180000;
constexpr DWORD kReadyLimitMs = 120000;
// How long a held program stays up after it is ready, so that the supervisor
// settles (its first title scan, the debug events of the start) before the
// program is let go.
constexpr DWORD kSettleMs = 250;

struct Config {
    int runs = 7;
    bool smoke = false;
    bool trace = false;
    std::wstring workdir, peers, tool;
    std::set<int> figures;
    bool Wants(int figure) const { return figures.empty() || figures.count(figure) != 0; }
};

struct Paths {
    std::wstring tool, target, mindbg, minNested, minimal, minimalWindow, comspec;
};

extern Config config;
extern Paths paths;
extern std::vector<std::string> failures;

std::string Narrow(const std::wstring& text);
void Fail(const std::string& what);
std::wstring Directory(const std::wstring& path);
std::wstring OwnDirectory();
std::wstring WorkFile(const std::wstring& name);
std::wstring JoinWords(const std::vector<std::wstring>& words);

// "%COMSPEC% /c COMMAND", where COMMAND is the text that the nested executive
// hands to the C runtime's system() (the product's own builder), which runs
// it so: the same two interpreters.
std::wstring InterpreterChain(const std::wstring& program, const std::wstring& arguments);
std::wstring QuorvaneCommand(const std::wstring& arguments, const std::vector<std::wstring>& options = {});
std::wstring MinimalDebuggerCommand(const std::wstring& debuggeeCommandLine);
// The floor of the design: the minimal debugger starts the minimal nested
// program, which runs the same interpreter chain to the target through
// system(). The same four processes as a Quorvane run, and nothing else.
std::wstring FloorCommand(const std::wstring& arguments);
extern const char* const kFloorLabel;

// Runs one program to its end; false (with the reason recorded) when it
// could not start, outlived the limit or exited with another code.
bool RunToEnd(const std::string& what, const std::wstring& commandLine, DWORD expectedExitCode,
              std::uint64_t& launchStamp, std::uint64_t& endStamp);
bool ReadStampsOf(const std::string& what, const std::wstring& path, TargetStamps& stamps);

// Paired runs: run `index` of every variant of a round is one pair with the
// others of that round. The order within a round turns each round, so that
// no variant always runs first on a machine whose load drifts.
template <typename Body>
void InterleavedRounds(int runs, std::size_t variants, Body body)
{
    for (int run = 0; run < runs; ++run) {
        for (std::size_t step = 0; step < variants; ++step) body(run, (step + static_cast<std::size_t>(run)) % variants);
    }
}

TableLine Subheading(const std::string& text);
TableLine MeasuredLine(const std::string& label, const Series& series,
                       const std::function<std::string(double)>& format);
// The peer line: how quorvane's median compares with this one's.
TableLine PeerLine(const std::string& label, const Series& series, const Series& quorvane,
                   const std::function<std::string(double)>& format);
void GoalOnRatio(TableLine& line, const Series& quorvane, const Series& peer, double limit, const std::string& goal);

// Ratios of paired runs: quorvane's run divided by the peer's run of the same
// round, for every round where both have a value (NaN marks a missing one).
Series PairRatios(const Series& quorvane, const Series& peer);
// What a goal on the ratios of the pairs holds: the median at most the
// limit, every pair at most the limit, or the median at least the limit.
enum class RatioGoal { None, MedianAtMost, EveryPairAtMost, MedianAtLeast };
// A line for the ratios of the pairs: the median ratio in the median column,
// the pair furthest from the goal in the worst column, the range and the
// number of pairs in the comparison column.
TableLine PairRatioLine(const std::string& label, const Series& quorvane, const Series& peer, RatioGoal goal,
                        double limit);

// Makes these ids the registry of the product's core linked into the runner,
// for the figures that call its window check and instance search in process.
void RegisterForBench(const std::vector<DWORD>& processIds);
