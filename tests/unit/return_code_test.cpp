// The exit-code table: each code's number and the message the help listing
// prints for it.

#include <doctest.h>

#include "outcome/return_code.h"
#include "test_support.h"

#include <string>

// Walks a table that ties each enumerator to its number and text, and uses the number itself as
// the index into ReturnCodeMessages. Renumbering a code or rewording a message therefore needs its
// row here changed too.
TEST_CASE("ReturnCode: numbers and messages")
{
    const struct {
        ReturnCode code;
        int number;
        const wchar_t* message;
    } table[] = {
        {Success, 0, L"Success"},
        {InternalError, 1, L"Bug! Report to the maintainers of Quorvane (no public address yet: see the README)"},
        {BadArguments, 2, L"Invoked with bad command line arguments"},
        {NoProgram, 3, L"No program to run was supplied with --program"},
        {TimedOut, 4, L"A timeout was specified and program didn't exit before timeout"},
        {ForcedClose, 5, L"Attempt to close the window normally failed, had to terminate"},
        {Crashed, 6, L"The spawned process crashed"},
        {ClosedEarly, 7, L"The spawned process closed itself before match or timeout"},
        {DeferCanceled, 8, L"Running with --defer option and user canceled instead of waiting"},
    };
    // Required before the loop, so the indexes 0 to 8 used there are known to be within the count.
    // A tenth code stops the test here.
    REQUIRE(ReturnCodeCount == 9);
    for (const auto& row : table) {
        CAPTURE(row.number);
        CHECK(static_cast<int>(row.code) == row.number);
        REQUIRE(ReturnCodeMessages[row.number] != nullptr);
        // Comparing the two wide pointers directly would compare addresses, so both sides are
        // converted first.
        CHECK(WideToUtf8(ReturnCodeMessages[row.number]) == WideToUtf8(row.message));
    }
}
