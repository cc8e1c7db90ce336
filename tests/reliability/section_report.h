#pragma once
// The figures of one measurement, for the fast subset (the doctest program in
// this folder) and the full suite (tests/stress) alike: named numbers with or
// without a goal, the first few problems and the notes. Nothing here uses
// doctest, so a report can be filled on any thread.

#include <windows.h>

#include <cstddef>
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
