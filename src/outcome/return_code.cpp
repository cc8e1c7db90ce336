/*
 * Gives each ReturnCode its text by position, so the entries must keep the enum's order.
 */
#include "outcome/return_code.h"

#include "platform/project_info.h"

#include <string>

namespace {

// Has to stay above the table, which stores a pointer into this string during initialization.
const std::wstring InternalErrorMessage = std::wstring(L"Bug! Report to ") + kFaultReportRecipient;

}  // namespace

const wchar_t* const ReturnCodeMessages[ReturnCodeCount] = {
    L"Success",
    InternalErrorMessage.c_str(),
    L"Invoked with bad command line arguments",
    L"No program to run was supplied with --program",
    L"A timeout was specified and program didn't exit before timeout",
    L"Attempt to close the window normally failed, had to terminate",
    L"The spawned process crashed",
    L"The spawned process closed itself before match or timeout",
    L"Running with --defer option and user canceled instead of waiting",
};
