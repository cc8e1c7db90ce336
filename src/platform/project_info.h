#pragma once
// Where users report faults and read about the tool. Placeholder domain until
// the project has a public address.

inline constexpr const wchar_t* kIssueTrackerAddress = L"https://quorvane.example/issues";
inline constexpr const wchar_t* kProjectWebPage = L"https://quorvane.example";
