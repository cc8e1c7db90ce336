#pragma once
// Option lists put together from pieces: a program's options and the
// supervisor's, a case's own and the ones every case shares.

#include <string>
#include <vector>

// The options of the first list followed by those of the second.
std::vector<std::wstring> Join(std::vector<std::wstring> first, const std::vector<std::wstring>& second);
