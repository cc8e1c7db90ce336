#pragma once
// The exception boundary of every Win32 callback (window enumeration, timer
// and thread procedures). The program throws nothing itself, but the
// standard library does (allocation, std::regex): an exception that reached
// the system's frames would end the process with std::terminate and a
// meaningless exit code. At the boundary it becomes the fatal report.

#include <exception>

// The fatal report for an exception caught at the boundary of `callbackName`;
// `what` is the exception's own text, or null when it has none.
[[noreturn]] void ReportEscapedException(const wchar_t* callbackName, const char* what);

// Runs `body` inside the boundary and returns what it returns.
template <typename Body>
auto WithinCallbackBoundary(const wchar_t* callbackName, Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception& exception) {
        ReportEscapedException(callbackName, exception.what());
    } catch (...) {
        ReportEscapedException(callbackName, nullptr);
    }
}
