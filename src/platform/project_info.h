#pragma once
// Where users report faults and read about the tool. The project has no
// public address yet (the README says so): the fatal reports and the help
// name the README rather than an address that goes nowhere.

inline constexpr const wchar_t* kFaultReportRecipient =
    L"the maintainers of Quorvane (no public address yet: see the README)";
inline constexpr const wchar_t* kDocumentationPlace = L"the README that comes with Quorvane (no public web page yet)";
