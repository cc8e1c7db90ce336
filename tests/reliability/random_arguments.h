#pragma once
// Random arguments for the parser: mostly options of the rules' table with
// values near the edges of their kinds, and the near misses around them.

#include "property_text.h"

#include <string>

// A pattern of pieces that the ECMAScript grammar takes, and some that it does not.
std::wstring RandomPattern(Randomness& random);
std::wstring RandomArgument(Randomness& random);
