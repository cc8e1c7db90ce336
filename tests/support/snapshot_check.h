#pragma once
// Whether a file is a desktop snapshot a real reader can take.

#include <string>

// Empty when the file is a desktop snapshot a real reader can take (header
// fields agreeing with each other, the file's size and the desktop's size),
// else what is wrong with it.
std::string SnapshotProblem(const std::wstring& path);
