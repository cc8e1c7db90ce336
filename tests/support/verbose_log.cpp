/*
 * Reads a captured log by plain text search: process ids after a fixed marker, the last line, and
 * the return code, whose check uses EndingLine to step over the reason that follows a nonzero
 * code.
 */
#include "verbose_log.h"

#include <cstdlib>

std::vector<DWORD> TreeProcessIds(const std::string& verboseLog)
{
    std::vector<DWORD> ids;
    const std::string marker = "verbose: CREATE_PROCESS_DEBUG_EVENT - P: 0x";
    for (std::size_t at = verboseLog.find(marker); at != std::string::npos; at = verboseLog.find(marker, at + 1)) {
        unsigned long id = std::strtoul(verboseLog.c_str() + at + marker.size(), nullptr, 16);
        if (id != 0) ids.push_back(static_cast<DWORD>(id));
    }
    return ids;
}

std::string EndingLine(const std::string& log)
{
    if (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0) return std::string();
    // Starting at size - 3 skips the final line end: in "a\r\nb\r\n" the search from 3 finds 1, so
    // the line is "b".
    const std::size_t lineStart = log.rfind("\r\n", log.size() - 3);
    const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 2;
    const std::string line = log.substr(start, log.size() - 2 - start);
    return line.compare(0, 9, "verbose: ") == 0 ? std::string() : line;
}

bool LogEndsWithReturnCode(const std::string& log, int code)
{
    const std::string ending = "verbose: Return Code was " + std::to_string(code) + "\r\n\r\n";
    std::size_t end = log.size();
    if (code != 0) {
        const std::string why = EndingLine(log);
        if (why.empty()) return false;
        // The 2 is the line end that EndingLine left off.
        end -= why.size() + 2;
    }
    return end >= ending.size() && log.compare(end - ending.size(), ending.size(), ending) == 0;
}
