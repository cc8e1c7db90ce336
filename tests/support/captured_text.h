#pragma once
// CAPTURE and INFO print a C string as the pointer it is; these print the
// text instead (wide text as UTF-8), so a failing case names itself.

#include "test_support.h"

#include <doctest.h>

#include <string>

namespace doctest {

template <>
struct StringMaker<const char*> {
    static String convert(const char* text) { return text == nullptr ? String("(null)") : String(text); }
};
template <>
struct StringMaker<char*> : StringMaker<const char*> {};

template <>
struct StringMaker<const wchar_t*> {
    static String convert(const wchar_t* text)
    {
        return text == nullptr ? String("(null)") : String(WideToUtf8(text).c_str());
    }
};
template <>
struct StringMaker<wchar_t*> : StringMaker<const wchar_t*> {};

template <>
struct StringMaker<std::wstring> {
    static String convert(const std::wstring& text) { return String(WideToUtf8(text).c_str()); }
};

}  // namespace doctest
