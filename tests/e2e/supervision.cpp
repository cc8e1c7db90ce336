#include "supervision.h"

#include <cstdio>
#include <cstring>

std::vector<DWORD> TreeProcessIds(const std::string& verboseLog)
{
    std::vector<DWORD> ids;
    const std::string marker = "CREATE_PROCESS_DEBUG_EVENT - P: 0x";
    for (std::size_t at = verboseLog.find(marker); at != std::string::npos; at = verboseLog.find(marker, at + 1)) {
        unsigned long id = std::strtoul(verboseLog.c_str() + at + marker.size(), nullptr, 16);
        if (id != 0) ids.push_back(static_cast<DWORD>(id));
    }
    return ids;
}

SupervisedRun Supervised(const ProcessResult& result)
{
    SupervisedRun run;
    run.result = result;
    run.treeProcessIds = TreeProcessIds(result.standardError);
    return run;
}

SupervisedRun Supervise(std::vector<std::wstring> options, DWORD timeoutMs)
{
    options.push_back(L"--verbose=1");
    return Supervised(RunProgram(ToolPath(), options, timeoutMs));
}

std::vector<std::wstring> FixtureProgram(const std::vector<std::wstring>& fixtureArguments)
{
    std::wstring joined;
    for (const std::wstring& argument : fixtureArguments) {
        if (!joined.empty()) joined += L' ';
        joined += QuoteArgument(argument);
    }
    return {L"--program=" + FixturePath(), L"--args=" + joined};
}

std::vector<DWORD> TreeStillAlive(const SupervisedRun& run)
{
    std::vector<DWORD> alive;
    WaitUntil(
        [&] {
            alive.clear();
            for (DWORD id : run.treeProcessIds) {
                if (IsProcessAlive(id)) alive.push_back(id);
            }
            return alive.empty();
        },
        3000, 50);
    return alive;
}

namespace {

std::uint32_t Read32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t Read16(const std::string& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

}  // namespace

bool IsValidDesktopSnapshot(const std::wstring& path, std::string* why)
{
    auto fail = [&](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    const std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 54) return fail("missing or shorter than the headers");
    if (bytes[0] != 'B' || bytes[1] != 'M') return fail("no BM signature");
    if (Read32(bytes, 2) != bytes.size()) return fail("bfSize is not the file size");
    const std::uint32_t clrUsed = Read32(bytes, 14 + 32);
    if (Read32(bytes, 10) != 54 + 4 * clrUsed) return fail("bfOffBits does not follow the colour table");
    if (Read32(bytes, 14) != 40) return fail("biSize is not 40");
    const LONG width = static_cast<LONG>(Read32(bytes, 18));
    const LONG height = static_cast<LONG>(Read32(bytes, 22));
    if (width != GetSystemMetrics(SM_CXSCREEN) || height != GetSystemMetrics(SM_CYSCREEN)) {
        return fail("not the desktop's size");
    }
    const std::uint16_t bits = Read16(bytes, 28);
    const std::uint32_t rowBytes = ((bits * static_cast<std::uint32_t>(width) + 31) & ~31u) / 8;
    if (Read32(bytes, 34) != rowBytes * static_cast<std::uint32_t>(height)) return fail("biSizeImage is wrong");
    return true;
}

bool EndsWithReturnCode(const SupervisedRun& run, int code)
{
    const std::string ending = "verbose: Return Code was " + std::to_string(code) + "\r\n\r\n";
    const std::string& text = run.result.standardError;
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::vector<std::string> ReportLines(const std::wstring& reportPath, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& line : ReadLines(reportPath)) {
        if (line.compare(0, prefix.size(), prefix) == 0) matching.push_back(line);
    }
    return matching;
}
