#pragma once
// Children that end with this program: a job object that ends every process
// put in it when its last handle closes, so that no fixture outlives the test
// program or probe that started it, whatever ends that.

#include "test_support.h"

#include <windows.h>

#include <string>
#include <vector>

// Puts the process in this program's job; false when the platform refused.
bool EndWithThisProgram(HANDLE process);
// The program with these arguments, ended at the latest with this program.
// Not for quorvane.exe itself: a tool already in a job could not put its
// tree in a job of its own on Windows before 8.
StartedProcess StartEndingWithThisProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);
// qvfixture with these arguments, ended at the latest with this program.
StartedProcess StartFixtureProcess(const std::vector<std::wstring>& arguments);
