// Endings made to coincide: the fixture ends itself, crashes, or ignores a
// close at moments chosen to meet the timeout or the close request's grace
// period. Whatever wins, the run returns the one code its outcome decided,
// and never a fatal report. QV_RACE_ROUNDS repeats every case (default 1).

#include "supervision.h"

#include <doctest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace {

struct RaceCase {
    std::string name;
    std::vector<std::wstring> options;
    std::set<DWORD> allowed;
};

int Rounds()
{
    const char* value = std::getenv("QV_RACE_ROUNDS");
    const int rounds = value != nullptr ? std::atoi(value) : 1;
    return rounds > 0 ? rounds : 1;
}

// The codes of every "Run outcome decided: N" line.
std::vector<int> DecidedCodes(const std::string& log)
{
    std::vector<int> codes;
    const std::regex line("verbose: Run outcome decided: ([0-9]+) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        codes.push_back(std::stoi((*it)[1].str()));
    }
    return codes;
}

// A start that the system refuses (seen under Wine with several starts at
// once on a loaded machine) is tried again after a pause: nothing of the run
// exists yet, so the race it sets up is the same.
std::unique_ptr<CapturedRun> StartRun(const std::wstring& commandLine)
{
    constexpr int kStartAttempts = 5;
    constexpr DWORD kStartPauseMs = 500;
    auto run = std::make_unique<CapturedRun>(commandLine);
    for (int attempt = 1; !run->started() && attempt < kStartAttempts; ++attempt) {
        MESSAGE("start refused with error ", run->startError(), ", tried again");
        run.reset();
        Sleep(kStartPauseMs);
        run = std::make_unique<CapturedRun>(commandLine);
    }
    return run;
}

// Runs the cases a batch at a time, all of a batch at once.
void RunRaces(const std::vector<RaceCase>& cases, std::size_t batch)
{
    for (int round = 0; round < Rounds(); ++round) {
        for (std::size_t first = 0; first < cases.size(); first += batch) {
            std::vector<std::unique_ptr<CapturedRun>> runs;
            const std::size_t last = std::min(cases.size(), first + batch);
            for (std::size_t index = first; index < last; ++index) {
                std::vector<std::wstring> options = cases[index].options;
                options.push_back(L"--verbose=1");
                runs.push_back(StartRun(JoinCommandLine(ToolPath(), options)));
            }
            for (std::size_t index = first; index < last; ++index) {
                const RaceCase& race = cases[index];
                CAPTURE(race.name);
                CAPTURE(round);
                CapturedRun& run = *runs[index - first];
                INFO("start error: ", run.startError());
                REQUIRE(run.started());
                const ProcessResult result = run.Finish(120000);
                CAPTURE(result.standardError);
                CHECK_FALSE(result.timedOut);
                CHECK(race.allowed.count(result.exitCode) == 1);
                const std::vector<int> decided = DecidedCodes(result.standardError);
                REQUIRE(decided.size() == 1);
                CHECK(static_cast<int>(result.exitCode) == decided[0]);
                CHECK(LogEndsWithReturnCode(result.standardError, decided[0]));
                CHECK(result.standardError.find("Report @") == std::string::npos);
                CHECK(result.standardError.find("Terminating program") == std::string::npos);
                CHECK(TreeStillAlive(Supervised(result)).empty());
            }
        }
    }
}

}  // namespace

TEST_CASE("race: the timeout at the moment the last process ends")
{
    std::vector<RaceCase> cases;
    for (int exitMs = 1200; exitMs <= 2800; exitMs += 100) {
        cases.push_back({"exit at " + std::to_string(exitMs) + " ms, timeout 2 s",
                         Join(FixtureProgram({L"exit-after=" + std::to_wstring(exitMs) + L":0"}),
                              {L"--regex=never matches this", L"--timeout=2"}),
                         {4, 7}});
    }
    RunRaces(cases, 6);
}

TEST_CASE("race: a crash during the grace period, and at its end")
{
    std::vector<RaceCase> cases;
    for (int crashMs : {1500, 4000, 9800, 10300, 10800, 11300}) {
        const std::wstring title = UniqueTitle(L"Racing crash");
        cases.push_back({"crash at " + std::to_string(crashMs) + " ms",
                         Join(FixtureProgram({L"window=" + title, L"ignoreclose",
                                              L"crash-after=" + std::to_wstring(crashMs)}),
                              {L"--regex=^" + title + L"$", L"--closeonmatch=on", L"--timeout=60"}),
                         {5, 6}});
    }
    RunRaces(cases, 6);
}

TEST_CASE("race: the grace period ending with the timeout")
{
    std::vector<RaceCase> cases;
    for (const wchar_t* timeout : {L"10", L"11", L"10", L"11"}) {
        const std::wstring title = UniqueTitle(L"Racing grace");
        cases.push_back({"timeout " + WideToUtf8(timeout) + " s",
                         Join(FixtureProgram({L"window=" + title, L"ignoreclose"}),
                              {L"--regex=^" + title + L"$", L"--closeonmatch=on", std::wstring(L"--timeout=") + timeout}),
                         {5}});
    }
    RunRaces(cases, 4);
}
