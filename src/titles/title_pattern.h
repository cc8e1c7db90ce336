#pragma once
// The title pattern: the `regex` setting compiled once (ECMAScript,
// case-sensitive) and searched in every title of a run. The title monitor
// owns the run's pattern; the parser only asks whether a value would compile.

#include <windows.h>

#include <regex>
#include <string>

// The standard library's regular expressions recurse about once per nesting
// level when they compile and once per character when they search: the
// threads that do either reserve this much stack (committed only as used).
inline constexpr SIZE_T kRegexThreadStackBytes = 64 * 1024 * 1024;

struct TitlePattern {
    // An empty `regex` setting never matches.
    bool empty = true;
    std::wregex compiled;
};

// Compiles on the calling thread, which needs kRegexThreadStackBytes of stack
// for a deeply nested pattern; false, with `pattern` left empty, when the
// standard library rejects the text.
bool CompileTitlePattern(const std::wstring& text, TitlePattern& pattern);

// Why the text does not compile as a title pattern, in the standard
// library's words, or empty when it compiles; judged on a thread of its own
// with room for any pattern a command line can carry: the parser's check.
std::wstring TitlePatternFault(const std::wstring& text);

// What a search of one title found.
enum class TitleSearch {
    NoMatch,
    Match,
    // The search needed more stack than the thread has: the title is passed
    // over, and the thread can search again.
    OutOfStack,
    // The standard library gave up on the search (a library that bounds its
    // matcher's depth or work reports it so): the title is passed over.
    GaveUp,
};

// Searches the title on the calling thread, guarded against a search that
// overflows its stack.
TitleSearch SearchTitle(const std::wstring& title, const TitlePattern& pattern);
