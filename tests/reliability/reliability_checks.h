#pragma once
// doctest checks of a measurement's figures, for the fast subset.

#include "caller_checks.h"
#include "captured_text.h"
#include "section_report.h"

#include <doctest.h>

// Every figure with a goal is at it; the report's problems explain a miss.
inline void CheckFiguresAtGoals(const SectionReport& report, Caller caller = Caller::current())
{
    INFO(report.Describe());
    for (const Figure& figure : report.figures()) {
        if (!figure.hasGoal) continue;
        CAPTURE(figure.name);
        CHECK_EQ_AT(caller, figure.value, 0);
    }
}

// The figure without a goal, for checks that the work was really done.
inline long long MeasuredValue(const SectionReport& report, const std::string& name)
{
    for (const Figure& figure : report.figures()) {
        if (figure.name == name) return figure.value;
    }
    return -1;
}
