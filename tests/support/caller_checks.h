#pragma once
// Checks for test helpers, reported at the line of the test that called the
// helper. A helper takes `Caller caller = Caller::current()` as its last
// parameter, so call sites stay as they are, and checks through these macros;
// the failure names the caller's file and line, and the message names the
// check and the helper's own line. doctest has no *_AT forms of its checks:
// these report through its ADD_FAIL_CHECK_AT and ADD_FAIL_AT.

#include <doctest.h>

#include <source_location>

using Caller = std::source_location;

// The comparison of CHECK_EQ_AT, kept out of the macro so that each operand is
// read once; as in doctest's own checks, a literal compared with an unsigned
// value does not warn.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
template <typename Actual, typename Expected>
bool CallerChecksEqual(const Actual& actual, const Expected& expected)
{
    return actual == expected;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#define QV_REPORT_AT(kind, caller, text)                                                                     \
    kind((caller).file_name(), static_cast<int>((caller).line()),                                            \
         text << "\n  (checked in " << __FILE__ << ":" << __LINE__ << ")")

// CHECK(condition) / REQUIRE(condition) at the caller's line.
#define CHECK_AT(caller, ...)                                                                                \
    do {                                                                                                     \
        if (!(__VA_ARGS__)) QV_REPORT_AT(ADD_FAIL_CHECK_AT, caller, "CHECK( " #__VA_ARGS__ " ) is NOT correct!"); \
    } while (false)
#define REQUIRE_AT(caller, ...)                                                                              \
    do {                                                                                                     \
        if (!(__VA_ARGS__)) QV_REPORT_AT(ADD_FAIL_AT, caller, "REQUIRE( " #__VA_ARGS__ " ) is NOT correct!"); \
    } while (false)

// CHECK_EQ(actual, expected) at the caller's line, with both values.
#define CHECK_EQ_AT(caller, actual, expected)                                                                \
    do {                                                                                                     \
        const auto& qvActual = (actual);                                                                     \
        const auto& qvExpected = (expected);                                                                 \
        if (!CallerChecksEqual(qvActual, qvExpected)) {                                                                     \
            QV_REPORT_AT(ADD_FAIL_CHECK_AT, caller,                                                          \
                         "CHECK_EQ( " #actual ", " #expected " ) is NOT correct!\n  values: " << qvActual    \
                                                                                     << " != " << qvExpected); \
        }                                                                                                    \
    } while (false)
