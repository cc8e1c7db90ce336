#include "titles/title_pattern.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <new>

bool CompileTitlePattern(const std::wstring& text, TitlePattern& pattern)
{
    pattern = TitlePattern();
    if (text.empty()) return true;
    // The standard library reports a bad pattern by throwing; it must not
    // escape to the caller.
    try {
        pattern.compiled.assign(text, std::regex_constants::ECMAScript);
        pattern.empty = false;
        return true;
    } catch (const std::regex_error&) {
    } catch (const std::bad_alloc&) {
    }
    pattern = TitlePattern();
    return false;
}

namespace {

struct PatternJudgement {
    const std::wstring& text;
    bool accepted;
};

DWORD WINAPI JudgePatternThread(void* parameter)
{
    return WithinCallbackBoundary(L"JudgePatternThread", [parameter] {
        PatternJudgement& judgement = *static_cast<PatternJudgement*>(parameter);
        TitlePattern discarded;
        judgement.accepted = CompileTitlePattern(judgement.text, discarded);
        return DWORD{0};
    });
}

}  // namespace

bool IsTitlePattern(const std::wstring& text)
{
    if (text.empty()) return true;
    PatternJudgement judgement{text, false};
    UniqueHandle thread(CreateThread(nullptr, kRegexThreadStackBytes, JudgePatternThread, &judgement,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    CheckWin32(L"CreateThread", thread.valid(), __LINE__);
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(thread.get(), INFINITE) == WAIT_OBJECT_0, __LINE__);
    return judgement.accepted;
}

bool TitleMatches(const std::wstring& title, const TitlePattern& pattern)
{
    if (pattern.empty) return false;
    // Reused by every search, so that its sub-match array is allocated once
    // per run instead of once per title. Title monitor thread only; never
    // destroyed, since a search that never finishes may still use it while
    // the process ends.
    static auto& match = *new std::match_results<std::wstring::const_iterator>;
    // The standard library reports a search it cannot finish by throwing.
    try {
        return std::regex_search(title, match, pattern.compiled);
    } catch (const std::regex_error&) {
    } catch (const std::bad_alloc&) {
    }
    VerifyOrDie(L"The regex could not be searched in a window title", 0, __LINE__);
    return false;
}
