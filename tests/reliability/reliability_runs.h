#pragma once
// The reliability suite's measurements, shared by the fast subset (the
// doctest program in this folder) and the full suite (tests/stress). Each
// measurement drives whole runs of the real quorvane.exe, or the parser and
// the nested command line in-process, and returns its figures; the callers
// decide how many rounds to run and what to do with the figures. Nothing here
// uses doctest, so the figures can be gathered on any thread.

#include "test_support.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One number of the table. A figure with a goal is at its goal when it is 0;
// the others only say how much was done or measured.
struct Figure {
    std::string name;
    long long value = 0;
    bool hasGoal = true;
};

class SectionReport {
public:
    explicit SectionReport(std::string section) : section_(std::move(section)) {}
    const std::string& section() const { return section_; }
    // A figure whose goal is 0, created at 0 on first use. The reference stays
    // valid while figures are added.
    long long& Count(const std::string& name) { return Find(name, true); }
    // A figure without a goal (runs done, largest delay seen, ...).
    long long& Measure(const std::string& name) { return Find(name, false); }
    // What went wrong, for the reader of a failure; the first few are kept.
    void Problem(const std::string& text);
    // Something worth knowing about the platform or the run; kept once.
    void Note(const std::string& text);
    // Adds every figure, problem and note of another report.
    void Merge(const SectionReport& other);
    bool AtGoals() const;
    const std::deque<Figure>& figures() const { return figures_; }
    const std::vector<std::string>& problems() const { return problems_; }
    const std::vector<std::string>& notes() const { return notes_; }
    // Figures, problems and notes as lines of text.
    std::string Describe() const;

private:
    long long& Find(const std::string& name, bool hasGoal);
    std::string section_;
    std::deque<Figure> figures_;
    std::vector<std::string> problems_;
    std::vector<std::string> notes_;
    std::size_t problemsDropped_ = 0;
};

// A moment after which a measurement starts no new work; 0 means none.
struct Deadline {
    DWORD startTick = GetTickCount();
    DWORD budgetMs = 0;
    bool Passed() const { return budgetMs != 0 && GetTickCount() - startTick >= budgetMs; }
};

// ---- pieces of a supervised run ------------------------------------------

// A name no other run of this process uses, safe from any thread.
std::wstring UniqueRunName(const std::wstring& stem);
// --program and --args for the fixture (or a copy of it) with these arguments.
std::vector<std::wstring> FixtureOptions(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The current time, to compare with process creation times.
FILETIME Now();

// Processes of `ids` still running `waitMs` after the run ended. A process
// created after `runEnded` only reuses an id of the tree and is not counted.
// What is left is ended here, by its id, so that it cannot disturb later runs;
// the description names each one.
struct Leftovers {
    int count = 0;
    std::string description;
};
Leftovers EndLeftovers(const std::vector<DWORD>& ids, const FILETIME& runEnded, DWORD waitMs);
// Whether all of `ids` (created before `runEnded`) have ended; no waiting.
bool TreeHasEnded(const std::vector<DWORD>& ids, const FILETIME& runEnded);

// A copy of the fixture under another image path: `defer` compares image
// paths, so runs of the copy never meet the fixture instances of other runs.
std::wstring CopyOfFixture(const std::wstring& directory, const std::wstring& fileName);

// ---- the defer dialog -----------------------------------------------------

extern const wchar_t kDeferCaption[];
std::wstring ExpectedDeferText(const std::wstring& imagePath);
// A visible defer dialog owned by the process, other than `notThisOne`.
HWND FindDeferDialog(DWORD supervisorId, HWND notThisOne = nullptr);
HWND WaitForDeferDialog(DWORD supervisorId, HWND notThisOne, DWORD timeoutMs);
std::wstring DialogText(HWND dialog);
void AnswerDialog(HWND dialog, int button);

// ---- the measurements ------------------------------------------------------

struct EndingsPlan {
    int rounds = 1;            // each round runs every ending once
    int parallel = 8;          // runs at the same time
    int deferPairs = 1;        // one Cancel and one Retry ending each, one at a time
    Deadline deadline;
};
// Every ending of the exit-code table under load: the endings 0, 4, 5, 6, 7,
// 2 and 3 several at once, and the defer endings (Cancel, Retry) one at a time
// beside them.
SectionReport MeasureEndingsUnderLoad(const EndingsPlan& plan);

struct ChurnPlan {
    int runsEach = 1;          // runs with and runs without searchall
    DWORD churnMs = 3000;
    Deadline deadline;
};
// A target that creates, renames and destroys windows as fast as it can,
// scanned at frequency 0.
SectionReport MeasureWindowChurn(const ChurnPlan& plan);

struct HungPlan {
    int runs = 2;              // alternating: the hung window above and below the matching one
    Deadline deadline;
};
// A hung window of the tree beside a window whose title comes to match.
SectionReport MeasureHungWindows(const HungPlan& plan);

struct EnvironmentPlan {
    int repeats = 1;
    Deadline deadline;
};
// Bad environments: unwritable snapshot paths, odd program paths, a directory
// as the program, nearly two hundred live processes at once, a flood of debug events.
SectionReport MeasureBadEnvironment(const EnvironmentPlan& plan);

