// The escaping of control characters in text that goes into verbose lines.

#include "diagnostics/control_characters.h"

#include <doctest.h>

#include <string>

// Each row pairs an input with its full escaped text, so both the changed and the untouched
// characters are checked.
TEST_CASE("control characters are escaped as \\x and two lower-case hex digits, nothing else changes")
{
    const struct {
        const char* name;
        // The row with a NUL gives its length, 7, since a wide string built from the bare literal
        // would end at the NUL after "a".
        std::wstring text, escaped;
    } cases[] = {
        {"empty", L"", L""},
        {"printable ASCII", L"Report Ready: build 42 done", L"Report Ready: build 42 done"},
        {"escape sequence", L"\x1b[31mred\x1b[0m", L"\\x1b[31mred\\x1b[0m"},
        {"NUL, CR, LF, tab, bell", std::wstring(L"a\0b\r\n\t\a", 7), L"a\\x00b\\x0d\\x0a\\x09\\x07"},
        {"last C0 and the space after it", L"\x1f ", L"\\x1f "},
        {"DEL and the C1 range", L"\x7f\x80\x9b\x9f", L"\\x7f\\x80\\x9b\\x9f"},
        {"just outside the C1 range", L"~\xa0\xff", L"~\xa0\xff"},
        {"backslashes stay as they are", L"C:\\x1b\\", L"C:\\x1b\\"},
        {"non-ASCII letters and a surrogate pair", L"Gr\u00fc\u00dfe \u65e5\u672c \U0001D11E", L"Gr\u00fc\u00dfe \u65e5\u672c \U0001D11E"},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        // Backslashes are not doubled, so an escape character and a typed \x1b give the same
        // output.
        CHECK(EscapeControlCharacters(c.text) == c.escaped);
    }
}
