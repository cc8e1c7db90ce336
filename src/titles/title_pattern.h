#pragma once
// The title pattern: the `regex` setting compiled once (ECMAScript,
// case-sensitive) and searched in every title of a run. The title monitor
// owns the run's pattern; the parser only asks whether a value would compile.

#include <windows.h>

#include <cstdint>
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
    // The search took more steps than it is given (a pattern that
    // backtracks without end over this title), or the library gave up on
    // it: the title is passed over.
    GaveUp,
};

// The steps of the matcher through a title (each look at or move over a
// character) that one search is given: about a second of matching on a
// current machine, thousands of times what a title's search takes, and far
// less than a pattern that backtracks exponentially needs.
inline constexpr std::uint64_t kTitleSearchSteps = std::uint64_t{1} << 28;

// Searches the title on the calling thread, guarded against a search that
// overflows its stack and bounded to `steps` steps of the matcher.
TitleSearch SearchTitle(const std::wstring& title, const TitlePattern& pattern,
                        std::uint64_t steps = kTitleSearchSteps);
