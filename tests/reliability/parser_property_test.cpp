// Bad command lines: random argument vectors against the parser, judged by
// the acceptance rules stated in property_rules.cpp; and regex values as
// large as a command line can carry, through the real tool.

#include "property_rules.h"
#include "reliability_checks.h"

namespace {

constexpr std::uint32_t kParserSeed = 0x5EED0004;

}  // namespace

TEST_CASE("random argument vectors: the parser agrees with the acceptance rules")
{
    const SectionReport report = CheckParserProperty(kParserSeed, 3000);
    CHECK(MeasuredValue(report, "argument vectors") == 3000);
    CheckFiguresAtGoals(report);
}

TEST_CASE("values as large as a command line carries are judged by the rules and never crash the tool")
{
    // The standard library compiles a pattern by recursive descent, about one
    // level per group; a regex value of 24,000 characters nests far deeper than
    // a thread's default stack allows. The last run watches the titles of a
    // whole run with such a pattern.
    const SectionReport report = CheckHugeValuesThroughTheTool(kParserSeed, 5);
    CHECK(MeasuredValue(report, "tool runs with values as large as a command line carries") == 7 + 5 + 1);
    CheckFiguresAtGoals(report);
}
