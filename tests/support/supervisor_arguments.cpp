/*
 * Builds the argument record that the options code expects, and splits a command line with the
 * platform's own function.
 */
#include "supervisor_arguments.h"

#include <windows.h>
#include <shellapi.h>

SupervisorArguments::SupervisorArguments(const std::vector<std::wstring>& arguments, const std::wstring& program)
{
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once `storage` is complete, since growing it would move the strings.
    for (std::wstring& argument : storage) argv.push_back(argument.data());
    // The closing null is not counted: two arguments give argc 3 and four entries.
    argv.push_back(nullptr);
    options.argc = static_cast<int>(storage.size());
    options.argv = argv.data();
}

std::vector<std::wstring> SplitLikeThePlatform(const std::wstring& commandLine)
{
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (split == nullptr) return arguments;
    for (int index = 0; index < count; ++index) arguments.push_back(split[index]);
    LocalFree(split);
    return arguments;
}

std::wstring OwnModulePath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}
