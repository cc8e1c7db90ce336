#include "titles/title_pattern.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <cstddef>
#include <new>
#include <type_traits>

namespace {

struct PatternFault {
    std::regex_constants::error_type code;
    const wchar_t* text;
};

// What the standard library's error codes mean, in the user's words.
const PatternFault kPatternFaults[] = {
    {std::regex_constants::error_collate, L"the regular expression names a collating element that does not exist"},
    {std::regex_constants::error_ctype, L"the regular expression names a character class that does not exist"},
    {std::regex_constants::error_escape, L"the regular expression has an invalid escape or a trailing backslash"},
    {std::regex_constants::error_backref, L"the regular expression refers back to a group that does not exist"},
    {std::regex_constants::error_brack, L"the regular expression has a [ without its ]"},
    {std::regex_constants::error_paren, L"the regular expression has a ( without its ), or a ) without its ("},
    {std::regex_constants::error_brace, L"the regular expression has a { without its }"},
    {std::regex_constants::error_badbrace, L"the regular expression has an invalid count between { and }"},
    {std::regex_constants::error_range, L"the regular expression has an invalid character range, such as z-a"},
    {std::regex_constants::error_space, L"the regular expression needs more memory than there is"},
    {std::regex_constants::error_badrepeat, L"the regular expression has a *, +, ? or { } with nothing before it to repeat"},
    {std::regex_constants::error_complexity, L"the regular expression is too complex"},
    {std::regex_constants::error_stack, L"the regular expression is too complex"},
};

const wchar_t kUnknownPatternFault[] = L"the regular expression is not one the ECMAScript syntax allows";
const wchar_t kPatternOutOfMemory[] = L"the regular expression needs more memory than there is";

// Compiles, and says why not when it does not.
const wchar_t* CompilePattern(const std::wstring& text, TitlePattern& pattern)
{
    pattern = TitlePattern();
    if (text.empty()) return nullptr;
    // The standard library reports a bad pattern by throwing; it must not
    // escape to the caller.
    try {
        pattern.compiled.assign(text, std::regex_constants::ECMAScript);
        pattern.empty = false;
        return nullptr;
    } catch (const std::regex_error& error) {
        pattern = TitlePattern();
        for (const PatternFault& fault : kPatternFaults) {
            if (fault.code == error.code()) return fault.text;
        }
        return kUnknownPatternFault;
    } catch (const std::bad_alloc&) {
    }
    pattern = TitlePattern();
    return kPatternOutOfMemory;
}

}  // namespace

bool CompileTitlePattern(const std::wstring& text, TitlePattern& pattern)
{
    return CompilePattern(text, pattern) == nullptr;
}

namespace {

struct PatternJudgement {
    const std::wstring& text;
    const wchar_t* fault;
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

using TitleIterator = std::wstring::const_iterator;
using TitleMatch = std::match_results<TitleIterator, KeptBlockAllocator<std::sub_match<TitleIterator>>>;

}  // namespace

const wchar_t* TitlePatternFault(const std::wstring& text)
{
    if (text.empty()) return nullptr;
    PatternJudgement judgement{text, nullptr};
    UniqueHandle thread(CreateThread(nullptr, kRegexThreadStackBytes, JudgePatternThread, &judgement,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    CheckWin32(L"CreateThread", thread.valid(), __LINE__);
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(thread.get(), INFINITE) == WAIT_OBJECT_0, __LINE__);
    return judgement.fault;
}

bool TitleMatches(const std::wstring& title, const TitlePattern& pattern)
{
    if (pattern.empty) return false;
    // Reused by every search, with the block its searches lend each other,
    // so that neither sub-match array is allocated once per title. Title
    // monitor thread only; never destroyed, since a search that never
    // finishes may still use them while the process ends.
    static KeptBlock& kept = *new KeptBlock;
    static TitleMatch& match = *new TitleMatch(KeptBlockAllocator<std::sub_match<TitleIterator>>(&kept));
    // The standard library reports a search it cannot finish by throwing.
    try {
        return std::regex_search(title, match, pattern.compiled);
    } catch (const std::regex_error&) {
    } catch (const std::bad_alloc&) {
    }
    VerifyOrDie(L"The regex could not be searched in a window title", 0, __LINE__);
    return false;
}
