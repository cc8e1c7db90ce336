#pragma once
// The paths of the built programs the tests run.

#include <string>

std::wstring BinDirectory();
std::wstring ToolPath();      // quorvane.exe
std::wstring FixturePath();   // qvfixture.exe, or the one QV_FIXTURE names
std::wstring ProbePath();     // diagnostics_probe.exe
