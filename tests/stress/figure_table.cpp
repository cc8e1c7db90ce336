/*
 * Prints one table row per figure, with the section's name and duration on its first row only,
 * then a verdict over all sections and the details of those that have problems or notes.
 */
#include "figure_table.h"

#include <cstdio>
#include <string>

void PrintTable(const std::vector<SectionResult>& sections, DWORD totalMs)
{
    std::printf("\n%-52s %-58s %12s %6s\n", "measurement", "figure", "value", "goal");
    // The rule is as wide as a row: columns of 52, 58, 12 and 6 plus three spaces make 131.
    std::printf("%s\n", std::string(131, '-').c_str());
    for (const SectionResult& section : sections) {
        bool first = true;
        for (const Figure& figure : section.report.figures()) {
            const std::string name = first ? section.report.section() + " (" +
                                                 std::to_string(section.elapsedMs / 1000) + " s)"
                                           : "";
            // A goal is zero wherever there is one, so any other value is marked; a figure without
            // a goal shows a dash and cannot miss.
            std::printf("%-52s %-58s %12lld %6s%s\n", name.c_str(), figure.name.c_str(), figure.value,
                        figure.hasGoal ? "0" : "-", figure.hasGoal && figure.value != 0 ? "  MISSED" : "");
            first = false;
        }
    }
    std::printf("%s\n", std::string(131, '-').c_str());
    bool all = true;
    for (const SectionResult& section : sections) all = all && section.report.AtGoals();
    std::printf("all figures at their goals: %s (%lu s)\n", all ? "yes" : "NO",
                static_cast<unsigned long>(totalMs / 1000));
    for (const SectionResult& section : sections) {
        if (section.report.problems().empty() && section.report.notes().empty()) continue;
        std::printf("\n%s", section.report.Describe().c_str());
    }
    std::fflush(stdout);
}
