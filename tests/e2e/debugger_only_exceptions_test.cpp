// Exceptions the platform raises only because a debugger is attached: the
// supervised program must see what it sees unsupervised.

#include "supervision.h"

#include <doctest.h>

#include <string>
#include <vector>

namespace {

struct CloseCase {
    std::string kind;        // the fixture's name for the close
    std::string statusText;  // the exception as the verbose log prints it
};

// Wine 8 and 10 raise STATUS_INVALID_HANDLE when a debugged process closes an
// invalid handle, as Windows does; neither raises STATUS_HANDLE_NOT_CLOSABLE
// for a protected handle, which Windows raises under a debugger.
const CloseCase kCloseCases[] = {
    {"invalid", "0xc0000008"},
    {"protected", "0xc0000235"},
};

std::vector<std::string> ExpectedCloseLines()
{
    std::vector<std::string> lines;
    for (const CloseCase& closeCase : kCloseCases) {
        lines.push_back("badclose " + closeCase.kind + " failed 6 exception none");
    }
    return lines;
}

}  // namespace

TEST_CASE("a program that closes an invalid and a protected handle sees the calls fail and runs on")
{
    const std::wstring directory = MakeTestDirectory(L"badclose");

    // Unsupervised, the calls fail with ERROR_INVALID_HANDLE and raise nothing.
    const std::wstring alone = directory + L"\\alone.txt";
    ProcessResult unsupervised = RunProgram(FixturePath(), {L"badclose", L"report=" + alone});
    CHECK(unsupervised.exitCode == 0);
    CHECK(ReportLines(alone, "badclose ") == ExpectedCloseLines());

    const std::wstring report = directory + L"\\report.txt";
    const std::wstring title = UniqueTitle(L"Bad close");
    std::vector<std::wstring> options =
        FixtureProgram({L"badclose", L"window=" + title, L"report=" + report});
    options.insert(options.end(), {L"--regex=^Bad close", L"--closeonmatch=on", L"--timeout=60"});
    SupervisedRun run = Supervise(options);

    CHECK(run.result.exitCode == 0);
    CHECK(EndsWithReturnCode(run, 0));
    CHECK(ReportLines(report, "badclose ") == ExpectedCloseLines());
    CHECK(ReportLines(report, "close ").size() == 1);
    CHECK(TreeStillAlive(run).empty());

    const std::string& log = run.result.standardError;
    for (const CloseCase& closeCase : kCloseCases) {
        CAPTURE(closeCase.kind);
        const std::string raised = "EXCEPTION_(" + closeCase.statusText + ")";
        if (log.find(raised) == std::string::npos) {
            MESSAGE("closing the " << closeCase.kind << " handle raised nothing here (" << closeCase.statusText
                                   << " not seen): only the failed call is checked");
            continue;
        }
        CHECK(log.find(raised + " (raised only for a debugger: a handle that could not be closed; continued as "
                                "handled)") != std::string::npos);
        CHECK(log.find(raised + " (unrecognized") == std::string::npos);
    }
}
