// Snapshots that cannot be written: each ends the writing process with 1
// and the fatal report, with a line before it naming the path and the
// reason; the file that was there stays as it was and no temporary file is
// left. And two processes writing one path at once both succeed.

#include "runtime_harness.h"

#include "host_shell.h"

#include "platform/project_info.h"

#include <doctest.h>

#include <regex>
#include <string>

namespace {

const std::string kOldBytes = "the previous snapshot, which must survive";

// Names of the files in a folder that look like the snapshot's temporary files.
std::vector<std::wstring> TemporaryFilesIn(const std::wstring& directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((directory + L"\\~qv*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string RegexEscaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The whole standard error of a failed snapshot.
void CheckFailureReport(const ProcessResult& result, const std::wstring& path, const char* condition,
                        Caller caller = Caller::current())
{
    CHECK_AT(caller, !result.timedOut);
    CHECK_EQ_AT(caller, result.exitCode, 1u);
    const std::regex report("Snapshot file \"" + RegexEscaped(WideToUtf8(path)) +
                            "\" cannot be written: [^\r\n]+\r\n"
                            "Terminating program on line [0-9]+: condition " +
                            condition + "\r\nReport @ " + RegexEscaped(WideToUtf8(kFaultReportRecipient)) + "\r\n");
    INFO(result.standardError);
    CHECK_AT(caller, std::regex_match(result.standardError, report));
}

// A 1 MiB tmpfs at a folder of the test, mounted through the host (the tests
// run as root); unmounted when the test ends.
struct SmallFileSystem {
    explicit SmallFileSystem(const std::wstring& folder) : unixFolder(UnixPathOf(folder))
    {
        CreateDirectoryW(folder.c_str(), nullptr);
        answer = HostShellOutput("mount -t tmpfs -o size=1m qvtest-full " + ShellQuoted(unixFolder) +
                                 " && echo mounted");
        mounted = answer == "mounted";
    }
    ~SmallFileSystem()
    {
        if (mounted) HostShellOutput("umount " + ShellQuoted(unixFolder));
    }
    std::string unixFolder;
    std::string answer;
    bool mounted = false;
};

}  // namespace

TEST_CASE("a snapshot that cannot be written: exit 1, the path named, the old file kept, no temporary file")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-failures");
    const std::wstring existing = directory + L"\\existing.bmp";

    SUBCASE("a folder that does not exist")
    {
        const std::wstring path = directory + L"\\no such folder\\shot.bmp";
        CheckFailureReport(RunRuntimeProbe({L"snapshot", path}), path, "CreateFile");
        CHECK_FALSE(FileExists(path));
    }
    SUBCASE("a folder as the path")
    {
        const std::wstring path = directory + L"\\a folder";
        REQUIRE(CreateDirectoryW(path.c_str(), nullptr));
        CheckFailureReport(RunRuntimeProbe({L"snapshot", path}), path, "CreateFile");
        const DWORD attributes = GetFileAttributesW(path.c_str());
        CHECK((attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0));
        CHECK(TemporaryFilesIn(path).empty());
        RemoveDirectoryW(path.c_str());
    }
    SUBCASE("a read-only file")
    {
        REQUIRE(WriteFileBytes(existing, kOldBytes));
        REQUIRE(SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_READONLY));
        CheckFailureReport(RunRuntimeProbe({L"snapshot", existing}), existing, "CreateFile");
        CHECK(ReadFileBytes(existing) == kOldBytes);
        SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    SUBCASE("a file held open elsewhere without sharing")
    {
        // The replacement is refused (Windows and Wine alike), not the writing.
        REQUIRE(WriteFileBytes(existing, kOldBytes));
        HANDLE held = CreateFileW(existing.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(held != INVALID_HANDLE_VALUE);
        const ProcessResult result = RunRuntimeProbe({L"snapshot", existing});
        CloseHandle(held);
        CheckFailureReport(result, existing, "MoveFileEx");
        CHECK(ReadFileBytes(existing) == kOldBytes);
    }
    SUBCASE("a full file system")
    {
        const std::wstring small = directory + L"\\small";
        SmallFileSystem fileSystem(small);
        if (!fileSystem.mounted) {
            MESSAGE("skipped: no tmpfs could be mounted here (", fileSystem.answer, ")");
            return;
        }
        const std::wstring path = small + L"\\shot.bmp";
        REQUIRE(WriteFileBytes(path, kOldBytes));
        // Far more than 1 MiB at any depth of a 1280 x 1024 desktop.
        REQUIRE(ExpectedSnapshotBytes() > 1024 * 1024);
        CheckFailureReport(RunRuntimeProbe({L"snapshot", path}), path, "WriteFile");
        CHECK(ReadFileBytes(path) == kOldBytes);
        CHECK(TemporaryFilesIn(small).empty());
    }
    SUBCASE("a device name")
    {
        // None of these may be opened: COM1 is a serial line under Wine too,
        // and an open of it can block.
        for (const std::wstring& path : {std::wstring(L"COM1"), std::wstring(L"aux"), std::wstring(L"NUL"),
                                         std::wstring(L"CON"), std::wstring(L"lpt1.png"),
                                         directory + L"\\com1.bmp", directory + L"\\CONOUT$",
                                         std::wstring(L"\\\\.\\pipe\\qvtest-snapshot")}) {
            CAPTURE(WideToUtf8(path));
            const ProcessResult result = RunRuntimeProbe({L"snapshot", path}, 60000);
            CheckFailureReport(result, path, "CreateFile");
            CHECK(result.standardError.find("names a device") != std::string::npos);
        }
    }
    CHECK(TemporaryFilesIn(directory).empty());
}

TEST_CASE("two processes writing one snapshot path at once both succeed, and the file is whole")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-together");
    for (const wchar_t* name : {L"together.bmp", L"together.png"}) {
        CAPTURE(WideToUtf8(name));
        const std::wstring path = directory + L"\\" + name;
        for (int round = 0; round < 3; ++round) {
            CapturedRun first(JoinCommandLine(RuntimeProbePath(), {L"snapshot", path}));
            CapturedRun second(JoinCommandLine(RuntimeProbePath(), {L"snapshot", path}));
            REQUIRE(first.started());
            REQUIRE(second.started());
            const ProcessResult one = first.Finish(60000);
            const ProcessResult two = second.Finish(60000);
            CHECK(one.exitCode == 0);
            CHECK(two.exitCode == 0);
            CHECK_MESSAGE(one.standardError.empty(), one.standardError);
            CHECK_MESSAGE(two.standardError.empty(), two.standardError);
            if (std::wstring(name).ends_with(L".bmp")) {
                CHECK(SnapshotProblem(path).empty());
            } else {
                CHECK(IdentifyFormat(path, "%m %[opaque]") == "PNG true");
            }
            CHECK(TemporaryFilesIn(directory).empty());
        }
    }
}
