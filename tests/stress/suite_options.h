#pragma once
// The stress suite's own command line (see stress_suite.cpp for the list).

#include <cstdint>
#include <string>

struct SuiteOptions {
    int rounds = 20;
    int parallel = 8;
    int vectors = 100000;
    int samples = 200;
    int cmdlines = 400;
    int minutes = 20;
    std::uint32_t seed = 0x5EED0000;
    std::wstring only;
    std::wstring child;
    int count = 0;
};

// False, after a line on stderr, for an argument the suite does not know.
bool ParseSuiteOptions(int argc, wchar_t** argv, SuiteOptions& options);
// Whether --only names the section (or is not given).
bool Selected(const SuiteOptions& options, const wchar_t* section);
