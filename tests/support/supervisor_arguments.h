#pragma once
// Arguments as the supervisor holds them after parsing, for the tests of the
// nested executive's command line; and the platform's own splitting of a
// command line, which the nested executive's runtime does.

#include "options/program_options.h"

#include <string>
#include <vector>

// A record with argc/argv as the runtime hands them over: `program` first,
// then the arguments; the strings live as long as this does.
struct SupervisorArguments {
    std::vector<std::wstring> storage;
    std::vector<wchar_t*> argv;
    ProgramOptions options;

    explicit SupervisorArguments(const std::vector<std::wstring>& arguments,
                                 const std::wstring& program = L"quorvane.exe");
    SupervisorArguments(const SupervisorArguments&) = delete;
    SupervisorArguments& operator=(const SupervisorArguments&) = delete;
};

// The arguments that CommandLineToArgvW makes of a command line; empty when it fails.
std::vector<std::wstring> SplitLikeThePlatform(const std::wstring& commandLine);

// The path of the running test program, as GetModuleFileNameW gives it.
std::wstring OwnModulePath();
