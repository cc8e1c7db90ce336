#pragma once
// The clock that the benchmark programs share across processes: the system
// time in 100 ns units. GetSystemTimeAsFileTime is the precise system time
// that XP-era APIs offer; Wine serves it from the host's real-time clock to
// the full 100 ns, while Windows XP advances it only at each clock tick
// (10 to 15.6 ms), which would make single figures that coarse there.

#include <windows.h>

#include <cstdint>

inline std::uint64_t PreciseNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

inline double StampDifferenceMs(std::uint64_t later, std::uint64_t earlier)
{
    return (static_cast<double>(later) - static_cast<double>(earlier)) / 10000.0;
}
