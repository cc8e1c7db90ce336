/*
 * Starts programs and ties them to the life of this one through a single job, which is made on
 * first use and shared by the functions here.
 */
#include "children_job.h"

namespace {

HANDLE ChildrenJob()
{
    // Never closed: the platform closes it as this program ends, and that
    // ends the children.
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // This limit makes closing the job's last handle end the processes in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

}  // namespace

bool EndWithThisProgram(HANDLE process)
{
    return AssignProcessToJobObject(ChildrenJob(), process) != 0;
}

StartedProcess StartEndingWithThisProgram(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    StartedProcess started = StartProgram(program, arguments);
    // A refused assignment does not change the result: the caller still gets the started process.
    if (started.process != nullptr) EndWithThisProgram(started.process);
    return started;
}

StartedProcess StartFixtureProcess(const std::vector<std::wstring>& arguments)
{
    return StartEndingWithThisProgram(FixturePath(), arguments);
}
