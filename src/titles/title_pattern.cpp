#include "titles/title_pattern.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "platform/sync_objects.h"
#include "diagnostics/stack_overflow.h"
#include "platform/unique_handle.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

namespace {

const wchar_t kPatternOutOfMemory[] = L"Not enough memory to compile the regular expression";

// Compiles, and says why not when it does not.
std::wstring CompilePattern(const std::wstring& text, TitlePattern& pattern)
{
    pattern = TitlePattern();
    if (text.empty()) return std::wstring();
    // The standard library reports a bad pattern by throwing; it must not
    // escape to the caller.
    try {
        pattern.compiled.assign(text, std::regex_constants::ECMAScript);
        pattern.empty = false;
        return std::wstring();
    } catch (const std::regex_error& error) {
        // The library's own words, which name what it found; they are ASCII.
        pattern = TitlePattern();
        const char* what = error.what();
        std::wstring reason(what, what + std::strlen(what));
        return reason.empty() ? std::wstring(L"The regular expression is not valid") : reason;
    } catch (const std::bad_alloc&) {
    }
    pattern = TitlePattern();
    return kPatternOutOfMemory;
}

}  // namespace

bool CompileTitlePattern(const std::wstring& text, TitlePattern& pattern)
{
    return CompilePattern(text, pattern).empty();
}

namespace {

struct PatternJudgement {
    const std::wstring& text;
    std::wstring fault;
};

DWORD WINAPI JudgePatternThread(void* parameter)
{
    return WithinCallbackBoundary(L"JudgePatternThread", [parameter] {
        PatternJudgement& judgement = *static_cast<PatternJudgement*>(parameter);
        TitlePattern discarded;
        judgement.fault = CompilePattern(judgement.text, discarded);
        return DWORD{0};
    });
}

// The one block of memory that a search gives back to the next: the sub-match
// array that every search of the standard library allocates for itself.
struct KeptBlock {
    void* memory = nullptr;
    std::size_t bytes = 0;
    bool inUse = false;
};

// Lends a search the block the last search gave back when it is big enough,
// so that searching allocates its sub-match array once per run, not once per
// title. Without a block to keep (default-constructed) it is the plain heap.
template <typename T>
struct KeptBlockAllocator {
    using value_type = T;
    // A search's own array starts with no block and takes the match's
    // allocator when the match's array is copied into it.
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    KeptBlock* kept = nullptr;

    KeptBlockAllocator() = default;
    explicit KeptBlockAllocator(KeptBlock* block) : kept(block) {}
    template <typename U>
    KeptBlockAllocator(const KeptBlockAllocator<U>& other) : kept(other.kept)
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (kept != nullptr && kept->memory != nullptr && !kept->inUse && kept->bytes >= bytes) {
            kept->inUse = true;
            return static_cast<T*>(kept->memory);
        }
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* memory, std::size_t count)
    {
        if (kept != nullptr && memory == kept->memory) {
            kept->inUse = false;
            return;
        }
        if (kept != nullptr && !kept->inUse && count * sizeof(T) > kept->bytes) {
            ::operator delete(kept->memory);
            kept->memory = memory;
            kept->bytes = count * sizeof(T);
            return;
        }
        ::operator delete(memory);
    }

    template <typename U>
    bool operator==(const KeptBlockAllocator<U>& other) const
    {
        return kept == other.kept;
    }
    template <typename U>
    bool operator!=(const KeptBlockAllocator<U>& other) const
    {
        return kept != other.kept;
    }
};

// What is left of one search's steps.
struct SearchBudget {
    std::uint64_t left = 0;
    bool spent = false;
};

// A title's characters as the matcher walks them, each step paid from the
// search's budget. The standard library's matcher has no bound of its own,
// so a spent budget makes every position compare equal to every other, the
// end included: each path of the matcher then fails at its next step and the
// search unwinds at once. Its result is not used then.
class BudgetedIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = wchar_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const wchar_t*;
    using reference = const wchar_t&;

    BudgetedIterator() = default;
    BudgetedIterator(const wchar_t* at, SearchBudget* budget) : at_(at), budget_(budget) {}

    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    BudgetedIterator& operator++()
    {
        Spend();
        ++at_;
        return *this;
    }
    BudgetedIterator operator++(int)
    {
        BudgetedIterator before = *this;
        ++*this;
        return before;
    }
    BudgetedIterator& operator--()
    {
        Spend();
        --at_;
        return *this;
    }
    BudgetedIterator operator--(int)
    {
        BudgetedIterator before = *this;
        --*this;
        return before;
    }
    friend bool operator==(const BudgetedIterator& a, const BudgetedIterator& b)
    {
        a.Spend();
        return a.at_ == b.at_ || a.Spent() || b.Spent();
    }
    friend bool operator!=(const BudgetedIterator& a, const BudgetedIterator& b) { return !(a == b); }

private:
    bool Spent() const { return budget_ != nullptr && budget_->spent; }
    void Spend() const
    {
        if (budget_ == nullptr) return;
        if (budget_->left == 0) {
            budget_->spent = true;
            return;
        }
        --budget_->left;
    }

    const wchar_t* at_ = nullptr;
    SearchBudget* budget_ = nullptr;
};

using TitleIterator = BudgetedIterator;
using TitleMatch = std::match_results<TitleIterator, KeptBlockAllocator<std::sub_match<TitleIterator>>>;

}  // namespace

std::wstring TitlePatternFault(const std::wstring& text)
{
    if (text.empty()) return std::wstring();
    PatternJudgement judgement{text, std::wstring()};
    UniqueHandle thread(CreateThread(nullptr, kRegexThreadStackBytes, JudgePatternThread, &judgement,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    CheckWin32(L"CreateThread", thread.valid());
    WaitSignalled(thread.get(), INFINITE);
    return judgement.fault;
}

namespace {

// What every search on the title monitor thread reuses: its sub-match array
// and the block that its searches lend each other.
struct SearchTools {
    KeptBlock kept;
    TitleMatch match{KeptBlockAllocator<std::sub_match<TitleIterator>>(&kept)};
};

struct GuardedSearch {
    const std::wstring& title;
    const TitlePattern& pattern;
    TitleMatch& match;
    SearchBudget budget;
    TitleSearch result;
    bool outOfMemory;
};

void SearchInGuard(void* parameter)
{
    GuardedSearch& search = *static_cast<GuardedSearch*>(parameter);
    const wchar_t* const text = search.title.c_str();
    const TitleIterator begin(text, &search.budget);
    const TitleIterator end(text + search.title.size(), &search.budget);
    // The standard library reports a search it cannot finish by throwing.
    try {
        const bool found = std::regex_search(begin, end, search.match, search.pattern.compiled);
        search.result = search.budget.spent ? TitleSearch::GaveUp : found ? TitleSearch::Match : TitleSearch::NoMatch;
    } catch (const std::regex_error&) {
        search.result = TitleSearch::GaveUp;
    } catch (const std::bad_alloc&) {
        search.outOfMemory = true;
    }
}

}  // namespace

TitleSearch SearchTitle(const std::wstring& title, const TitlePattern& pattern, std::uint64_t steps)
{
    if (pattern.empty) return TitleSearch::NoMatch;
    // Reused by every search, so that neither sub-match array is allocated
    // once per title. Title monitor thread only; never destroyed, since a
    // search that never finishes may still use them while the process ends.
    static SearchTools* tools = new SearchTools;
    GuardedSearch search{title, pattern, tools->match, SearchBudget{steps, false}, TitleSearch::NoMatch, false};
    // libstdc++'s matcher recurses once per character or so: a long enough
    // title overflows any stack, and the guard abandons that search.
    if (!CallGuardedAgainstStackOverflow(SearchInGuard, &search)) {
        // The abandoned search left its sub-match array and the kept block
        // as it stood: both are left to it, and the next search starts anew.
        tools = new SearchTools;
        return TitleSearch::OutOfStack;
    }
    VerifyOrDie(L"Not enough memory to search a window title for the regex", !search.outOfMemory);
    return search.result;
}
