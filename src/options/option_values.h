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
