#pragma once
// The nested executive's check that a supervisor started it: the internal
// option is refused when given by hand.

#include <cstdint>

// True when this process is being debugged and `eventHandleValue` names an
// event that it inherited, as a supervisor hands it over.
bool StartedBySupervisor(std::uintptr_t eventHandleValue);
