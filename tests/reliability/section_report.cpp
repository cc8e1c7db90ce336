/*
 * Collects the results of one measurement and turns them into text. Figures are found by name and
 * created on first use, and counting, measuring and merging all go through that one lookup.
 * Problems are capped with a count of the overflow, while notes are kept without duplicates. Only
 * figures with a goal decide whether the report is at its goals.
 */
#include "section_report.h"

#include <algorithm>

namespace {

constexpr std::size_t kProblemsKept = 25;

}  // namespace

long long& SectionReport::Find(const std::string& name, bool hasGoal)
{
    // The first use of a name fixes whether it has a goal; a later call with the other kind gets
    // the same figure unchanged.
    for (Figure& figure : figures_) {
        if (figure.name == name) return figure.value;
    }
    // Adding at the end of a deque leaves references to its elements valid; a vector could move
    // them and break the references callers hold.
    figures_.push_back(Figure{name, 0, hasGoal});
    return figures_.back().value;
}

void SectionReport::Problem(const std::string& text)
{
    if (problems_.size() < kProblemsKept) {
        problems_.push_back(text);
    } else {
        ++problemsDropped_;
    }
}

void SectionReport::Note(const std::string& text)
{
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}

void SectionReport::Merge(const SectionReport& other)
{
    for (const Figure& figure : other.figures_) Find(figure.name, figure.hasGoal) += figure.value;
    for (const std::string& problem : other.problems_) Problem(problem);
    // Problems that don't fit were already counted by Problem above; this adds those the other
    // report had dropped itself. With 20 kept here, and 10 kept and 3 dropped there, the result is
    // 25 kept and 8 dropped.
    problemsDropped_ += other.problemsDropped_;
    for (const std::string& note : other.notes_) Note(note);
}

bool SectionReport::AtGoals() const
{
    // A report without figures is at its goals, and recorded problems alone don't change the
    // answer.
    return std::all_of(figures_.begin(), figures_.end(),
                       [](const Figure& figure) { return !figure.hasGoal || figure.value == 0; });
}

std::string SectionReport::Describe() const
{
    std::string text = section_ + ":\n";
    for (const Figure& figure : figures_) {
        text += "  " + figure.name + ": " + std::to_string(figure.value) + (figure.hasGoal ? " (goal 0)" : "") + "\n";
    }
    for (const std::string& problem : problems_) text += "  problem: " + problem + "\n";
    if (problemsDropped_ != 0) text += "  (" + std::to_string(problemsDropped_) + " more problems)\n";
    for (const std::string& note : notes_) text += "  note: " + note + "\n";
    return text;
}
