#pragma once
// How the parser reads one option's value: the boolean words, and unsigned
// numbers the way a wide string stream extraction in the classic locale reads
// them. A rejected value leaves the target untouched.

#include <cstdint>
#include <string>

enum class StreamRadix { Decimal, Hexadecimal };

bool ReadBoolValue(const std::wstring& value, bool& target);
// Reads into a field whose all-ones value is `fieldMask`.
bool ReadStreamValue(const std::wstring& value, std::uint64_t& target, StreamRadix radix,
                     std::uint64_t fieldMask);

// Whether the value is decimal digits and nothing else, but blanks around them
// (which a shell may leave) and, when `signAllowed` says so, one sign before
// them: the stream reads "1m" as 1, which no caller means.
bool IsWholeDecimal(const std::wstring& value, bool signAllowed);
