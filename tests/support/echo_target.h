#pragma once
// The command-line-echo target (tests/cmdline_echo/qvcmdecho.cpp) placed in
// folders with awkward names, and what it reports back: its raw command line
// and its environment.

#include <string>
#include <vector>

// Copies the target into `folder` (created if missing; its parent must
// exist) and returns the copy's full path, or an empty string.
std::wstring PlaceEchoTarget(const std::wstring& folder);

// The raw command line that the copy at `targetPath` reported; false when it
// has written none.
bool ReadEchoedLine(const std::wstring& targetPath, std::wstring& line);

// Its environment, one "NAME=value" entry each, in the block's order.
bool ReadEchoedEnvironment(const std::wstring& targetPath, std::vector<std::wstring>& variables);

// The line a target must see: "PROGRAM" ARGS, or "PROGRAM" for empty args.
std::wstring ExpectedTargetLine(const std::wstring& program, const std::wstring& args);

// Every file and folder below `directory`, as paths relative to it.
std::vector<std::wstring> EntriesUnder(const std::wstring& directory);
void RemoveTree(const std::wstring& directory);

// Wine's own export; Windows has no such call.
bool RunningUnderWine();
