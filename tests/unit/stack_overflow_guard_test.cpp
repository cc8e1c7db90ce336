#include <doctest.h>
#include "test_support.h"
#include "diagnostics/stack_overflow.h"
#include "platform/unique_handle.h"
#include "titles/title_pattern.h"

#include <string>
#include <vector>

namespace {

// A small stack, so that an overflow comes soon; reserved, committed as used.
constexpr SIZE_T kSmallStackBytes = 1024 * 1024;

// Recurses `levels` deep with half a kilobyte per level; never turned into a
// loop, since every level reads its frame after its callee returns.
unsigned Descend(unsigned depth, unsigned levels)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= levels) return 1;
    const unsigned below = Descend(depth + 1, levels);
    // Read after the call: the frame must still be there.
    return frame[0] == static_cast<char>(depth) ? below : 0;
}

struct Descent {
    unsigned levels;
    unsigned reached;
};

void DescendInGuard(void* parameter)
{
    Descent& descent = *static_cast<Descent*>(parameter);
    descent.reached = Descend(1, descent.levels);
}

// A few thousand levels, far past the small stack; a hundred, well inside it.
constexpr unsigned kPastTheStack = 100000;
constexpr unsigned kInsideTheStack = 100;

struct GuardRounds {
    std::vector<unsigned> levels;
    // Per round: whether the guarded call returned, and how deep it got.
    std::vector<bool> returned;
    std::vector<unsigned> reached;
    // Unguarded work of the same thread after the rounds.
    unsigned afterwards = 0;
};

DWORD WINAPI RunGuardRounds(void* parameter)
{
    GuardRounds& rounds = *static_cast<GuardRounds*>(parameter);
    for (unsigned levels : rounds.levels) {
        Descent descent{levels, 0};
        rounds.returned.push_back(CallGuardedAgainstStackOverflow(DescendInGuard, &descent));
        rounds.reached.push_back(descent.reached);
    }
    rounds.afterwards = Descend(1, 1000);
    return 7;
}

struct TitleRounds {
    const TitlePattern* pattern;
    std::vector<std::wstring> titles;
    std::vector<TitleSearch> results;
};

DWORD WINAPI RunTitleRounds(void* parameter)
{
    TitleRounds& rounds = *static_cast<TitleRounds*>(parameter);
    for (const std::wstring& title : rounds.titles) rounds.results.push_back(SearchTitle(title, *rounds.pattern));
    return 7;
}

// Runs the thread procedure on a thread of the small stack, to its end.
DWORD OnSmallStack(LPTHREAD_START_ROUTINE procedure, void* parameter)
{
    UniqueHandle thread(
        CreateThread(nullptr, kSmallStackBytes, procedure, parameter, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    REQUIRE(thread.valid());
    REQUIRE_MESSAGE(WaitForSingleObject(thread.get(), kEventWaitMs) == WAIT_OBJECT_0,
                    "the thread of the guarded calls did not end");
    DWORD exitCode = 0;
    REQUIRE(GetExitCodeThread(thread.get(), &exitCode));
    return exitCode;
}

}  // namespace

TEST_CASE("stack overflow guard: each overflow ends only its call, and the thread can overflow again")
{
    // Without the guard put back after the first overflow, the second one
    // meets no guard page and is an access violation that ends the process.
    GuardRounds rounds;
    rounds.levels = {kPastTheStack, kPastTheStack, kInsideTheStack, kPastTheStack, kInsideTheStack, kPastTheStack};
    CHECK(OnSmallStack(RunGuardRounds, &rounds) == 7);
    REQUIRE(rounds.returned.size() == rounds.levels.size());
    for (std::size_t round = 0; round < rounds.levels.size(); ++round) {
        CAPTURE(round);
        const bool fits = rounds.levels[round] == kInsideTheStack;
        CHECK(rounds.returned[round] == fits);
        // An overflowed call never got to write its result.
        CHECK(rounds.reached[round] == (fits ? 1u : 0u));
    }
    CHECK(rounds.afterwards == 1);
}

TEST_CASE("title pattern: a title too long for the thread's stack is passed over, and the next titles are searched")
{
    // libstdc++'s matcher recurses per character: 400,000 characters are far
    // past a megabyte of stack. Windows' own C++ library bounds its matcher
    // instead and throws, which reads as given up.
    const std::wstring longTitle = std::wstring(400000, L'x') + L"END";
    TitlePattern pattern;
    REQUIRE(CompileTitlePattern(L".*END", pattern));
    TitleRounds rounds{&pattern, {longTitle, L"short END", longTitle, L"short", longTitle, L"END again"}, {}};
    CHECK(OnSmallStack(RunTitleRounds, &rounds) == 7);
    const TitleSearch expected[] = {TitleSearch::OutOfStack, TitleSearch::Match,   TitleSearch::OutOfStack,
                                    TitleSearch::NoMatch,    TitleSearch::OutOfStack, TitleSearch::Match};
    REQUIRE(rounds.results.size() == 6);
    for (std::size_t round = 0; round < 6; ++round) {
        CAPTURE(round);
        CHECK(static_cast<int>(rounds.results[round]) == static_cast<int>(expected[round]));
    }
}
