#pragma once
// The command line after the program's own name, as the platform's splitter
// would see the first argument begin: the floor's two small programs hand it
// on verbatim.

#include <windows.h>

inline wchar_t* CommandTail()
{
    wchar_t* text = GetCommandLineW();
    bool quoted = false;
    for (; *text != L'\0'; ++text) {
        if (*text == L'"') quoted = !quoted;
        if (!quoted && (*text == L' ' || *text == L'\t')) break;
    }
    while (*text == L' ' || *text == L'\t') ++text;
    return text;
}
