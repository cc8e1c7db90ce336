#include <doctest.h>
#include "test_support.h"
#include "titles/title_pattern.h"

#include <string>

namespace {

TitlePattern Compiled(const std::wstring& text)
{
    TitlePattern pattern;
    REQUIRE(CompileTitlePattern(text, pattern));
    return pattern;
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
        CHECK(TitleMatches(item.title, Compiled(item.pattern)) == item.matches);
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
            CHECK(TitleMatches(item.title, Compiled(item.pattern)) == item.matches);
        }
    }
}

TEST_CASE("title pattern: an empty setting never matches, not even an empty title")
{
    const TitlePattern pattern = Compiled(L"");
    CHECK(pattern.empty);
    CHECK_FALSE(TitleMatches(L"", pattern));
    CHECK_FALSE(TitleMatches(L"any title", pattern));
}

TEST_CASE("title pattern: a text the standard library rejects is refused, never thrown")
{
    for (const wchar_t* text : {L"(", L"[z-a]", L"a)", L"*", L"\\"}) {
        CAPTURE(WideToUtf8(text));
        TitlePattern pattern = Compiled(L"kept");
        bool compiled = true;
        CHECK_NOTHROW(compiled = CompileTitlePattern(text, pattern));
        CHECK_FALSE(compiled);
        // A refused text leaves no earlier pattern behind to match with.
        CHECK(pattern.empty);
        CHECK_FALSE(TitleMatches(L"kept", pattern));
        CHECK_FALSE(IsTitlePattern(text));
    }
    CHECK(IsTitlePattern(L""));
    CHECK(IsTitlePattern(L"^ok$"));
}

TEST_CASE("title pattern: the parser's check has room for a pattern nested as deep as a command line allows")
{
    // About 32,000 characters, the most a command line carries; compiling it
    // recurses once per level, far past a default thread stack.
    const std::wstring nested = std::wstring(15000, L'(') + L"a" + std::wstring(15000, L')');
    CHECK(IsTitlePattern(nested));
    CHECK_FALSE(IsTitlePattern(nested + L")"));
}
