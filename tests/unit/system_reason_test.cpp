// The system's text for an error code, as the lines that say why take it.

#include <doctest.h>

#include "diagnostics/diagnostics.h"

#include <string>

TEST_CASE("the system's reason comes without its line ending, and with its inserts")
{
    const std::wstring reason = SystemReason(ERROR_PATH_NOT_FOUND);
    CHECK_FALSE(reason.empty());
    CHECK(reason.find_first_of(L"\r\n") == std::wstring::npos);
    // A text that names what failed as "%1" keeps it: there is nothing to put there.
    CHECK(SystemReason(ERROR_BAD_EXE_FORMAT).find(L"%1") != std::wstring::npos);
    CHECK(SystemReason(0x2000FFFF) == L"error 0x2000ffff");
}
