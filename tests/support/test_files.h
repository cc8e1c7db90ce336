#pragma once
// Files and folders of one test.

#include <string>
#include <vector>

// An empty directory for one test, under the system's temporary folder.
std::wstring MakeTestDirectory(const std::wstring& name);
bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
std::vector<std::string> ReadLines(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
