#pragma once
// Text from other programs (window titles, class names, image paths) goes into
// the verbose lines; its control characters are shown escaped, so that no
// title can move the cursor, clear the screen or forge a line of its own.

#include <string>

// Every C0 and C1 control character and DEL as "\x" and two lower-case hex
// digits (ESC becomes \x1b, a line feed \x0a); everything else unchanged.
std::wstring EscapeControlCharacters(const std::wstring& text);
