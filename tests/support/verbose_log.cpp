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

bool LogEndsWithReturnCode(const std::string& log, int code)
{
    const std::string ending = "verbose: Return Code was " + std::to_string(code) + "\r\n\r\n";
    return log.size() >= ending.size() && log.compare(log.size() - ending.size(), ending.size(), ending) == 0;
}
