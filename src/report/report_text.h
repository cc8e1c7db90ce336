#pragma once
// The texts a report is made of: UTF-8 for the file, JSON strings, XML
// character data, and the times.

#include <windows.h>

#include <cstdint>
#include <string>

// UTF-8, with every unpaired surrogate (a window title may hold one) as
// U+FFFD, so that a strict reader takes every byte.
std::string Utf8(const std::wstring& text);
// A JSON string literal, quotes included.
std::string JsonString(const std::wstring& text);
// Text for XML 1.0 character data and attribute values: the five special
// characters escaped, and characters that XML cannot hold at all as U+FFFD.
std::string XmlText(const std::wstring& text);
// "2026-12-26T01:02:03.456Z".
std::string IsoUtcTime(const FILETIME& time);
// The milliseconds from one time to a later one.
std::int64_t MillisecondsBetween(const FILETIME& from, const FILETIME& to);
// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string HexText(std::uint64_t value, int digits);
