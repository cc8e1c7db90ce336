#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "platform/project_info.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"
#include "platform/unique_handle.h"

#include <cstdio>
#include <iostream>

namespace {

// The test case that runs now, for the words of a test program that dies.
const char* volatile currentCase = "(none yet)";

struct CurrentCaseListener : doctest::IReporter {
    explicit CurrentCaseListener(const doctest::ContextOptions&) {}
    void report_query(const doctest::QueryData&) override {}
    void test_run_start() override {}
    void test_run_end(const doctest::TestRunStats&) override {}
    void test_case_start(const doctest::TestCaseData& data) override { currentCase = data.m_name; }
    void test_case_reenter(const doctest::TestCaseData&) override {}
    void test_case_end(const doctest::CurrentTestCaseStats&) override {}
    void test_case_exception(const doctest::TestCaseException&) override {}
    void subcase_start(const doctest::SubcaseSignature&) override {}
    void subcase_end() override {}
    void log_assert(const doctest::AssertData&) override {}
    void log_message(const doctest::MessageData&) override {}
    void test_case_skipped(const doctest::TestCaseData&) override {}
};

// A test program that faults would otherwise end without a word, its
// buffered report lost: CI then shows a failed test with no output at all.
LONG WINAPI SayWhereTheProgramDied(EXCEPTION_POINTERS* pointers)
{
    std::fprintf(stderr, "test program died of exception 0x%08lX in test case: %s\n",
                 static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode), currentCase);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The runner (scripts/wine-test) names a file to create here: when Wine
// refuses to start the program, the run ends with no file, and the runner can
// tell that from a test that failed.
void SayTheProgramStarted()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QV_TEST_STARTED", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    UniqueFileHandle marker(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

DOCTEST_REGISTER_LISTENER("current-case", 1, CurrentCaseListener);

// The test programs' entry point tells the diagnostics what the tool's does.
int main(int argc, char** argv)
{
    SayTheProgramStarted();
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    // What the report has said is kept whatever happens to the program later.
    std::cout << std::unitbuf;
    SetUnhandledExceptionFilter(SayWhereTheProgramDied);
    return doctest::Context(argc, argv).run();
}
