#pragma once
// Command lines for the programs that the tests and the benchmarks start.

#include <string>
#include <vector>

// One argument quoted so that the platform's splitter gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);
// The program and each argument, quoted, separated by single spaces.
std::wstring JoinCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);
