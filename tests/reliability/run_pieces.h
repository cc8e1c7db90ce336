#pragma once
// Pieces of a supervised run that every measurement and property check of
// this folder uses: unique names, the fixture's options, and the search for
// processes of a finished run's tree that are still alive.

#include "test_support.h"

#include <string>
#include <vector>

// A name no other run of this process uses, safe from any thread.
std::wstring UniqueRunName(const std::wstring& stem);
// --program and --args for the fixture (or a copy of it) with these arguments.
std::vector<std::wstring> FixtureOptions(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The current time, to compare with process creation times.
FILETIME Now();

// Processes of `ids` still running `waitMs` after the run ended. A process
// created after `runEnded` only reuses an id of the tree and is not counted.
// What is left is ended here, by its id, so that it cannot disturb later runs;
// the description names each one.
struct Leftovers {
    int count = 0;
    std::string description;
};
Leftovers EndLeftovers(const std::vector<DWORD>& ids, const FILETIME& runEnded, DWORD waitMs);
// Whether all of `ids` (created before `runEnded`) have ended; no waiting.
bool TreeHasEnded(const std::vector<DWORD>& ids, const FILETIME& runEnded);

// A copy of the fixture under another image path: `defer` compares image
// paths, so runs of the copy never meet the fixture instances of other runs.
std::wstring CopyOfFixture(const std::wstring& directory, const std::wstring& fileName);
