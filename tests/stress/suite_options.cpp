/*
 * Reads the suite's `--name=value` arguments into a SuiteOptions and tells which sections are to
 * run. ParseSuiteOptions tries the known names in turn through ReadOption and stops at the first
 * argument that fits none, leaving what it set before that in place. Selected relies on the form
 * in which parsing stores `only`.
 */
#include "suite_options.h"

#include <cstdio>
#include <cwchar>

namespace {

// The equals sign belongs to the prefix, so `--rounds` alone does not match, while `--rounds=`
// matches with an empty value.
bool ReadOption(const std::wstring& argument, const wchar_t* name, std::wstring& value)
{
    const std::wstring prefix = std::wstring(L"--") + name + L"=";
    if (argument.compare(0, prefix.size(), prefix) != 0) return false;
    value = argument.substr(prefix.size());
    return true;
}

}  // namespace

bool ParseSuiteOptions(int argc, wchar_t** argv, SuiteOptions& options)
{
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        std::wstring value;
        auto number = [&](int& target) {
            // Base 0 lets the prefix choose the radix: 0x10 gives 16, 010 gives 8.
            target = static_cast<int>(std::wcstol(value.c_str(), nullptr, 0));
            return true;
        };
        if (ReadOption(argument, L"rounds", value)) {
            number(options.rounds);
        } else if (ReadOption(argument, L"parallel", value)) {
            number(options.parallel);
        } else if (ReadOption(argument, L"vectors", value)) {
            number(options.vectors);
        } else if (ReadOption(argument, L"samples", value)) {
            number(options.samples);
        } else if (ReadOption(argument, L"cmdlines", value)) {
            number(options.cmdlines);
        } else if (ReadOption(argument, L"minutes", value)) {
            number(options.minutes);
        } else if (ReadOption(argument, L"seed", value)) {
            options.seed = static_cast<std::uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
        } else if (ReadOption(argument, L"only", value)) {
            // The outer commas let Selected match whole names: `a,bc` becomes `,a,bc,`, in which
            // `,b,` is not found.
            options.only = L"," + value + L",";
        } else if (ReadOption(argument, L"child", value)) {
            options.child = value;
        } else if (ReadOption(argument, L"count", value)) {
            number(options.count);
        } else {
            std::fprintf(stderr, "stress_suite: unknown argument %ls\n", argument.c_str());
            return false;
        }
    }
    return true;
}

bool Selected(const SuiteOptions& options, const wchar_t* section)
{
    return options.only.empty() || options.only.find(std::wstring(L",") + section + L",") != std::wstring::npos;
}
