#include "debugger/abort_trap.h"

#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A C runtime's export directory is tens of kilobytes; more is no module of
// interest, or a damaged one.
constexpr DWORD kMaxExportBlockBytes = 1u << 20;
constexpr LONG kMaxHeaderOffset = 0x10000;
constexpr unsigned char kBreakpointInstruction = 0xCC;

bool ReadRemote(HANDLE process, std::uintptr_t address, void* buffer, std::size_t size)
{
    SIZE_T read = 0;
    return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), buffer, size, &read) && read == size;
}

// Enough of a module's start to hold its headers in every usual layout.
constexpr std::size_t kHeadersReadBytes = 1024;

// What the headers tell: which module it is, and where its export directory
// lies, whichever of the two layouts (PE32, PE32+) it has.
struct ModuleHeaders {
    DWORD timeDateStamp = 0;
    DWORD imageSize = 0;
    IMAGE_DATA_DIRECTORY exports = {};
};

// One read in the usual case: each read of another process is a round trip
// to Wine's server, and every DLL load of the tree pays it.
bool ReadModuleHeaders(HANDLE process, std::uintptr_t base, ModuleHeaders& headers)
{
    unsigned char start[kHeadersReadBytes] = {};
    if (!ReadRemote(process, base, start, sizeof start)) return false;
    IMAGE_DOS_HEADER dos = {};
    std::memcpy(&dos, start, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 || dos.e_lfanew > kMaxHeaderOffset) return false;
    // The larger layout's size; the magic tells which one it is.
    unsigned char nt[sizeof(IMAGE_NT_HEADERS64)] = {};
    const auto ntAt = static_cast<std::size_t>(dos.e_lfanew);
    if (ntAt + sizeof nt <= sizeof start) {
        std::memcpy(nt, start + ntAt, sizeof nt);
    } else if (!ReadRemote(process, base + ntAt, nt, sizeof nt)) {
        return false;
    }
    IMAGE_NT_HEADERS32 headers32 = {};
    IMAGE_NT_HEADERS64 headers64 = {};
    std::memcpy(&headers32, nt, sizeof headers32);
    std::memcpy(&headers64, nt, sizeof headers64);
    if (headers32.Signature != IMAGE_NT_SIGNATURE) return false;
    headers.timeDateStamp = headers32.FileHeader.TimeDateStamp;
    if (headers32.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        if (headers32.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return false;
        headers.imageSize = headers32.OptionalHeader.SizeOfImage;
        headers.exports = headers32.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else if (headers64.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        if (headers64.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return false;
        headers.imageSize = headers64.OptionalHeader.SizeOfImage;
        headers.exports = headers64.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else {
        return false;
    }
    return true;
}

bool HasExportBlock(const ModuleHeaders& headers)
{
    return headers.exports.VirtualAddress != 0 && headers.exports.Size >= sizeof(IMAGE_EXPORT_DIRECTORY) &&
           headers.exports.Size <= kMaxExportBlockBytes;
}

// The export directory and what it names, read in one piece: the names,
// their ordinals and the functions' addresses lie inside it in every C
// runtime; a module whose tables lie elsewhere is passed over.
class ExportBlock {
public:
    ExportBlock(std::vector<unsigned char> bytes, DWORD rva) : bytes_(std::move(bytes)), rva_(rva)
    {
        std::memcpy(&directory_, bytes_.data(), sizeof directory_);
    }

    const IMAGE_EXPORT_DIRECTORY& directory() const { return directory_; }

    bool Holds(DWORD rva, std::size_t length) const
    {
        return rva >= rva_ && rva - rva_ <= bytes_.size() && length <= bytes_.size() - (rva - rva_);
    }

    // The NUL-ended text at `rva`, or empty when it does not end inside.
    std::string Text(DWORD rva) const
    {
        if (!Holds(rva, 1)) return std::string();
        const auto begin = bytes_.begin() + (rva - rva_);
        const auto end = std::find(begin, bytes_.end(), '\0');
        if (end == bytes_.end()) return std::string();
        return std::string(begin, end);
    }

    template <typename Value>
    bool Element(DWORD tableRva, DWORD index, Value& value) const
    {
        const DWORD at = tableRva + index * static_cast<DWORD>(sizeof(Value));
        if (!Holds(at, sizeof(Value))) return false;
        std::memcpy(&value, bytes_.data() + (at - rva_), sizeof(Value));
        return true;
    }

private:
    std::vector<unsigned char> bytes_;
    DWORD rva_;
    IMAGE_EXPORT_DIRECTORY directory_ = {};
};

bool IsCRuntimeName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    if (name == "msvcrt.dll" || name == "msvcrtd.dll" || name == "ucrtbase.dll" || name == "ucrtbased.dll") {
        return true;
    }
    // msvcr70.dll to msvcr120.dll, and their debug builds.
    const std::string prefix = "msvcr";
    const std::string suffix = ".dll";
    if (name.size() < prefix.size() + suffix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!version.empty() && version.back() == 'd') version.pop_back();
    return !version.empty() && std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the module's own name, from its export directory, is a C
// runtime's: read alone first, so that every other module costs two small
// reads more than its load.
bool NamesCRuntime(HANDLE process, std::uintptr_t base, const IMAGE_DATA_DIRECTORY& place)
{
    IMAGE_EXPORT_DIRECTORY directory = {};
    if (!ReadRemote(process, base + place.VirtualAddress, &directory, sizeof directory)) return false;
    // Longer than every C runtime's name, which is then cut short of its end.
    char name[16] = {};
    if (!ReadRemote(process, base + directory.Name, name, sizeof name - 1)) return false;
    return IsCRuntimeName(name);
}

// The RVA of the module's own abort (a forwarder is another module's), or 0.
DWORD AbortExportRva(const ExportBlock& block, const IMAGE_DATA_DIRECTORY& place)
{
    const IMAGE_EXPORT_DIRECTORY& directory = block.directory();
    for (DWORD index = 0; index < directory.NumberOfNames; ++index) {
        DWORD nameRva = 0;
        if (!block.Element(directory.AddressOfNames, index, nameRva)) return 0;
        if (block.Text(nameRva) != "abort") continue;
        WORD ordinal = 0;
        DWORD functionRva = 0;
        if (!block.Element(directory.AddressOfNameOrdinals, index, ordinal) ||
            !block.Element(directory.AddressOfFunctions, ordinal, functionRva)) {
            return 0;
        }
        const bool forwarded = functionRva >= place.VirtualAddress && functionRva - place.VirtualAddress < place.Size;
        return forwarded ? 0 : functionRva;
    }
    return 0;
}

// The RVA of the module's abort, 0 for none: from what an earlier load of the
// same module at the same address found (the platform loads a DLL at one
// address in every process), or read now.
DWORD AbortRvaOf(AbortTraps& traps, HANDLE process, std::uintptr_t base, const ModuleHeaders& headers)
{
    for (const AbortTraps::KnownModule& known : traps.known) {
        if (known.base == base && known.timeDateStamp == headers.timeDateStamp && known.imageSize == headers.imageSize) {
            return known.abortRva;
        }
    }
    DWORD abortRva = 0;
    const IMAGE_DATA_DIRECTORY& place = headers.exports;
    if (HasExportBlock(headers) && NamesCRuntime(process, base, place)) {
        std::vector<unsigned char> bytes(place.Size);
        if (!ReadRemote(process, base + place.VirtualAddress, bytes.data(), bytes.size())) return 0;
        abortRva = AbortExportRva(ExportBlock(std::move(bytes), place.VirtualAddress), place);
    }
    if (traps.known.size() < AbortTraps::kMaxKnownModules) {
        traps.known.push_back({base, headers.timeDateStamp, headers.imageSize, abortRva});
    }
    return abortRva;
}

}  // namespace

void PlantAbortTrap(AbortTraps& traps, HANDLE process, DWORD processId, const void* moduleBase)
{
    if (process == nullptr || moduleBase == nullptr) return;
    const auto base = reinterpret_cast<std::uintptr_t>(moduleBase);
    ModuleHeaders headers;
    if (!ReadModuleHeaders(process, base, headers)) return;
    const DWORD abortRva = AbortRvaOf(traps, process, base, headers);
    if (abortRva == 0) return;
    const std::uintptr_t address = base + abortRva;
    SIZE_T written = 0;
    if (!WriteProcessMemory(process, reinterpret_cast<LPVOID>(address), &kBreakpointInstruction, 1, &written) ||
        written != 1) {
        VerboseLog(L"abort() of the C runtime at %p in process 0x%x could not be trapped: error %lu",
                   reinterpret_cast<void*>(address), processId, static_cast<unsigned long>(GetLastError()));
        return;
    }
    FlushInstructionCache(process, reinterpret_cast<LPCVOID>(address), 1);
    traps.planted.emplace_back(processId, address);
}

bool IsAbortTrap(const AbortTraps& traps, DWORD processId, std::uintptr_t address)
{
    for (const auto& trap : traps.planted) {
        if (trap.first == processId && trap.second == address) return true;
    }
    return false;
}

void ForgetAbortTraps(AbortTraps& traps, DWORD processId)
{
    auto& planted = traps.planted;
    planted.erase(std::remove_if(planted.begin(), planted.end(),
                                 [processId](const auto& trap) { return trap.first == processId; }),
                  planted.end());
}
