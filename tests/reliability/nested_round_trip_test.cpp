// The nested command line round trip: random argument vectors through
// BuildNestedCommandLine and back through the platform's splitter, and a
// sample through a real nested executive.

#include "property_rules.h"
#include "reliability_checks.h"

namespace {

constexpr std::uint32_t kRoundTripSeed = 0x5EED0005;

}  // namespace

TEST_CASE("random argument vectors come back from the nested command line byte for byte")
{
    const SectionReport report = CheckNestedRoundTrip(kRoundTripSeed, 3000);
    CHECK(MeasuredValue(report, "argument vectors") == 3000);
    CheckFiguresAtGoals(report);
}

TEST_CASE("a sample of them through a real nested executive")
{
    const SectionReport report = CheckRealNestedExecutive(kRoundTripSeed, 12);
    CHECK(MeasuredValue(report, "nested executives started") == 12);
    CHECK(MeasuredValue(report, "values") >= 12);
    CheckFiguresAtGoals(report);
}
