/*
 * Appends one option list to another, keeping each one's order.
 */
#include "option_lists.h"

std::vector<std::wstring> Join(std::vector<std::wstring> first, const std::vector<std::wstring>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
