#include <doctest.h>
#include "test_support.h"
#include "titles/title_pattern.h"

#include <cstdint>
#include <string>

namespace {

TitlePattern Compiled(const std::wstring& text)
{
    TitlePattern pattern;
    REQUIRE(CompileTitlePattern(text, pattern));
    return pattern;
}

TitleSearch Expected(bool matches)
{
    return matches ? TitleSearch::Match : TitleSearch::NoMatch;
}

}  // namespace

TEST_CASE("title pattern: ECMAScript, case-sensitive, searched anywhere in the title")
{
    const struct {
        const wchar_t* pattern;
        const wchar_t* title;
        bool matches;
    } cases[] = {
        {L"^Saved (?:\\d+ )+items$", L"Saved 3 4 items", true},
        {L"^Saved (?:\\d+ )+items$", L"saved 3 items", false},
        {L"^Saved (?:\\d+ )+items$", L"Saved items", false},
        {L"Окно \\d+ 完成", L"[Окно 12 完成]", true},
        {L"Окно \\d+ 完成", L"[окно 12 完成]", false},
        {L"second", L"the second one", true},
        {L"a=b", L"x a=b y", true},
    };
    for (const auto& item : cases) {
        CAPTURE(WideToUtf8(item.pattern));
        CAPTURE(WideToUtf8(item.title));
        CHECK(SearchTitle(item.title, Compiled(item.pattern)) == Expected(item.matches));
    }
}

TEST_CASE("title pattern: searches keep their answers when patterns of more and of fewer groups take turns")
{
    // Each search lends its sub-match array to the next: a larger pattern's
    // search must not be handed the smaller array of the one before.
    std::wstring manyGroups, manyGroupsTitle;
    for (int group = 0; group < 60; ++group) {
        manyGroups += L"(x" + std::to_wstring(group) + L")";
        manyGroupsTitle += L"x" + std::to_wstring(group);
    }
    const struct {
        std::wstring pattern;
        std::wstring title;
        bool matches;
    } cases[] = {
        {L"plain", L"a plain title", true},
        {manyGroups, L"[" + manyGroupsTitle + L"]", true},
        {L"(a)(b)", L"xaby", true},
        {manyGroups, manyGroupsTitle.substr(0, manyGroupsTitle.size() - 1), false},
        {L"plain", L"a Plain title", false},
        {L"((((q))))", L"q", true},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& item : cases) {
            CAPTURE(round);
            CAPTURE(WideToUtf8(item.pattern));
            CHECK(SearchTitle(item.title, Compiled(item.pattern)) == Expected(item.matches));
        }
    }
}

TEST_CASE("title pattern: an empty setting never matches, not even an empty title")
{
    const TitlePattern pattern = Compiled(L"");
    CHECK(pattern.empty);
    CHECK(SearchTitle(L"", pattern) == TitleSearch::NoMatch);
    CHECK(SearchTitle(L"any title", pattern) == TitleSearch::NoMatch);
}

TEST_CASE("title pattern: a text the standard library rejects is refused, never thrown")
{
    // Each refused text, and the reason the parser gives for it: the
    // standard library's own words.
    const struct {
        const wchar_t* text;
        const wchar_t* fault;
    } refused[] = {
        {L"(", L"Mismatched '(' and ')' in regular expression"},
        {L"a)", L"Mismatched '(' and ')' in regular expression"},
        {L"[z-a]", L"Invalid range in bracket expression."},
        {L"[abc", L"Unexpected character within '[...]' in regular expression"},
        {L"\\", L"Invalid escape at end of regular expression"},
        {L"a{2,1}", L"Invalid range in '{}' in regular expression"},
        {L"a{1", L"Mismatched '{' and '}' in regular expression"},
        {L"(a)\\2", L"Back-reference index exceeds current sub-expression count."},
        {L"[[:nosuch:]]", L"Invalid character class."},
    };
    for (const auto& entry : refused) {
        CAPTURE(WideToUtf8(entry.text));
        TitlePattern pattern = Compiled(L"kept");
        bool compiled = true;
        CHECK_NOTHROW(compiled = CompileTitlePattern(entry.text, pattern));
        CHECK_FALSE(compiled);
        // A refused text leaves no earlier pattern behind to match with.
        CHECK(pattern.empty);
        CHECK(SearchTitle(L"kept", pattern) == TitleSearch::NoMatch);
        CHECK(WideToUtf8(TitlePatternFault(entry.text)) == WideToUtf8(entry.fault));
    }
    CHECK(TitlePatternFault(L"").empty());
    CHECK(TitlePatternFault(L"^ok$").empty());
}

TEST_CASE("title pattern: the parser's check has room for a pattern nested as deep as a command line allows")
{
    // About 32,000 characters, the most a command line carries; compiling it
    // recurses once per level, far past a default thread stack.
    const std::wstring nested = std::wstring(15000, L'(') + L"a" + std::wstring(15000, L')');
    CHECK(TitlePatternFault(nested).empty());
    CHECK_FALSE(TitlePatternFault(nested + L")").empty());
}

TEST_CASE("title pattern: a search that backtracks without end is given up after its steps, and the next is searched")
{
    // Each of these tries every way to split the title between nested
    // repetitions: 2^40 paths or so, a search that would not end this year.
    const struct {
        const wchar_t* pattern;
        std::wstring title;
    } endless[] = {
        {L"(x*)*zzz", std::wstring(40, L'x') + L"foo"},
        {L"^(a+)+$", std::wstring(39, L'a') + L"!"},
        {L"(x+x+)+y|END", std::wstring(40, L'x')},
    };
    for (const auto& item : endless) {
        CAPTURE(WideToUtf8(item.pattern));
        const TitlePattern pattern = Compiled(item.pattern);
        CHECK(SearchTitle(item.title, pattern, std::uint64_t{1} << 20) == TitleSearch::GaveUp);
        // The budget is the search's own: the next one has all of it.
        CHECK(SearchTitle(L"xxEND", Compiled(L"END")) == TitleSearch::Match);
    }
    // The bound a run's searches are given ends such a search too.
    const DWORD start = GetTickCount();
    CHECK(SearchTitle(std::wstring(40, L'x'), Compiled(L"(x+x+)+y|END")) == TitleSearch::GaveUp);
    MESSAGE("a search given up after the default steps took " << GetTickCount() - start << " ms");
}

TEST_CASE("title pattern: the steps a search is given are far more than a long title's search needs")
{
    const std::wstring longest = std::wstring(1048576 - 3, L'x') + L"END";
    const struct {
        const wchar_t* pattern;
        const std::wstring& title;
        TitleSearch expected;
    } cases[] = {
        {L"END$", longest, TitleSearch::Match},
        {L"^x{1,3}E", longest, TitleSearch::NoMatch},
        {L"(?:xx|y)END", longest, TitleSearch::Match},
        {L"ENDX|\\d{4}", longest, TitleSearch::NoMatch},
    };
    for (const auto& item : cases) {
        CAPTURE(WideToUtf8(item.pattern));
        CHECK(static_cast<int>(SearchTitle(item.title, Compiled(item.pattern))) == static_cast<int>(item.expected));
    }
    // The bound is kept to the step: the same search given almost none is
    // passed over.
    CHECK(SearchTitle(longest, Compiled(L"END$"), 1000) == TitleSearch::GaveUp);
}
