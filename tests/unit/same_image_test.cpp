// The image-path comparison of the other-instance check.

#include "debugger/process_snapshot.h"

#include <doctest.h>

// Runs IsSameImage over pairs of paths and expects a match only for two non-empty texts that agree
// over their whole length, letter case aside. The paths are compared as text, so two spellings of
// one file count as different. Two empty paths would pass a plain text comparison, so that rule
// has its own row.
TEST_CASE("image paths are the same program when equal but for letter case; an empty path is none")
{
    const struct {
        const char* name;
        const wchar_t* target;
        const wchar_t* other;
        bool same;
    } cases[] = {
        {"equal", L"C:\\Tools\\app.exe", L"C:\\Tools\\app.exe", true},
        {"letter case differs", L"C:\\Tools\\app.exe", L"c:\\TOOLS\\APP.EXE", true},
        {"another program", L"C:\\Tools\\app.exe", L"C:\\Tools\\other.exe", false},
        {"a prefix only", L"C:\\Tools\\app.exe", L"C:\\Tools\\app.exe.bak", false},
        {"a short 8.3 form is another text", L"C:\\Program Files\\app.exe", L"C:\\PROGRA~1\\app.exe", false},
        {"both empty: an unreadable target and id 0", L"", L"", false},
        {"the target's path is empty", L"", L"C:\\Tools\\app.exe", false},
        {"the other's path is empty", L"C:\\Tools\\app.exe", L"", false},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        CHECK(IsSameImage(c.target, c.other) == c.same);
    }
}
