#pragma once
// Text as the tests compare it: UTF-8, and the C runtime's line ends.

#include <string>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// Text as the C runtime writes it to a redirected stream: each \n as \r\n.
std::string Crlf(const std::string& text);
