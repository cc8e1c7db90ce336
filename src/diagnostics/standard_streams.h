#pragma once
// Wide text to standard output and standard error. Each call writes its whole
// text at once, unbuffered, so lines from different threads never mix and
// nothing is lost when the process is ended from outside. A console shows the
// text as it is; a redirected stream receives UTF-8 with each newline written
// as CR LF, as the C runtime writes text streams.

#include <cstdarg>
#include <string>

enum class StandardStream { Output, Error };

void WriteText(StandardStream stream, const std::wstring& text);

// printf-style formatting of wide text; %ls takes a wide string.
std::wstring FormatText(const wchar_t* format, va_list arguments);
std::wstring FormatText(const wchar_t* format, ...);
// Formats and writes in one call.
void PrintText(StandardStream stream, const wchar_t* format, ...);
