// The built quorvane.exe runs from Windows XP on: its import table names only
// system DLLs and no function that came after XP. The PE file is read here
// directly, header by header.

#include <doctest.h>

#include "test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ImportedModule {
    std::string dll;
    std::vector<std::string> functions;  // by name; ordinals as "#N"
    // Delay-loaded only: each function's address slot as the file holds it,
    // the address of the code that loads the DLL on the first call, and the
    // characteristics of the section that holds the slots.
    std::vector<ULONGLONG> firstCallTargets;
    DWORD slotSection = 0;
};

// A read-only view of a PE32 or PE32+ image file that resolves RVAs through
// its section table; every read is bounds-checked.
class PeFile {
public:
    explicit PeFile(std::string bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool ReadAt(std::size_t offset, T& out) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    bool ReadHeaders()
    {
        IMAGE_DOS_HEADER dos = {};
        if (!ReadAt(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
        ntOffset_ = static_cast<std::size_t>(dos.e_lfanew);
        if (!ReadAt(ntOffset_, nt_) || nt_.Signature != IMAGE_NT_SIGNATURE) return false;
        if (nt_.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            IMAGE_NT_HEADERS64 nt64 = {};
            if (!ReadAt(ntOffset_, nt64)) return false;
            is64_ = true;
            directories_.assign(nt64.OptionalHeader.DataDirectory,
                                nt64.OptionalHeader.DataDirectory + nt64.OptionalHeader.NumberOfRvaAndSizes);
            imageBase_ = nt64.OptionalHeader.ImageBase;
        } else if (nt_.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            imageBase_ = nt_.OptionalHeader.ImageBase;
            directories_.assign(nt_.OptionalHeader.DataDirectory,
                                nt_.OptionalHeader.DataDirectory + nt_.OptionalHeader.NumberOfRvaAndSizes);
        } else {
            return false;
        }
        const std::size_t sectionTable =
            ntOffset_ + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt_.FileHeader.SizeOfOptionalHeader;
        for (WORD index = 0; index < nt_.FileHeader.NumberOfSections; ++index) {
            IMAGE_SECTION_HEADER section = {};
            if (!ReadAt(sectionTable + index * sizeof section, section)) return false;
            sections_.push_back(section);
        }
        return true;
    }

    // The file header and the fields that both optional header forms share.
    const IMAGE_NT_HEADERS32& nt() const { return nt_; }
    bool is64() const { return is64_; }
    ULONGLONG imageBase() const { return imageBase_; }
    // SizeOfImage sits at the same place in both optional header forms.
    DWORD imageSize() const { return nt_.OptionalHeader.SizeOfImage; }

    IMAGE_DATA_DIRECTORY Directory(int index) const
    {
        if (static_cast<std::size_t>(index) >= directories_.size()) return {};
        return directories_[static_cast<std::size_t>(index)];
    }

    // The characteristics of the section that holds an RVA, or 0 when none does.
    DWORD SectionCharacteristics(DWORD rva) const
    {
        for (const IMAGE_SECTION_HEADER& section : sections_) {
            DWORD size = section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) return section.Characteristics;
        }
        return 0;
    }

    // File offset of an RVA, or 0 when no section holds it.
    std::size_t OffsetOf(DWORD rva) const
    {
        for (const IMAGE_SECTION_HEADER& section : sections_) {
            DWORD size = section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size &&
                rva - section.VirtualAddress < section.SizeOfRawData) {
                return section.PointerToRawData + (rva - section.VirtualAddress);
            }
        }
        return 0;
    }

    bool StringAt(DWORD rva, std::string& out) const
    {
        std::size_t offset = OffsetOf(rva);
        if (offset == 0) return false;
        std::size_t end = bytes_.find('\0', offset);
        if (end == std::string::npos) return false;
        out = bytes_.substr(offset, end - offset);
        return true;
    }

    // The entries of one pointer-sized array at an RVA, up to its zero entry.
    bool PointerArray(DWORD rva, std::vector<ULONGLONG>& out) const
    {
        std::size_t offset = OffsetOf(rva);
        if (offset == 0) return false;
        for (;; offset += is64_ ? sizeof(ULONGLONG) : sizeof(DWORD)) {
            ULONGLONG entry = 0;
            if (is64_ ? !ReadAt(offset, entry) : !ReadAt(offset, reinterpret_cast<DWORD&>(entry))) return false;
            if (entry == 0) return true;
            out.push_back(entry);
        }
    }

    // The function names of one import name table (thunk array) at an RVA.
    bool ThunkNames(DWORD rva, std::vector<std::string>& out) const
    {
        std::size_t offset = OffsetOf(rva);
        if (offset == 0) return false;
        const std::size_t thunkSize = is64_ ? sizeof(ULONGLONG) : sizeof(DWORD);
        const ULONGLONG ordinalFlag = is64_ ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
        for (;; offset += thunkSize) {
            ULONGLONG thunk = 0;
            if (is64_ ? !ReadAt(offset, thunk) : !ReadAt(offset, reinterpret_cast<DWORD&>(thunk))) return false;
            if (thunk == 0) return true;
            if (thunk & ordinalFlag) {
                out.push_back("#" + std::to_string(thunk & 0xFFFF));
                continue;
            }
            std::string name;
            // IMAGE_IMPORT_BY_NAME: a 16-bit hint, then the name.
            if (!StringAt(static_cast<DWORD>(thunk) + sizeof(WORD), name)) return false;
            out.push_back(name);
        }
    }

private:
    std::string bytes_;
    std::size_t ntOffset_ = 0;
    IMAGE_NT_HEADERS32 nt_ = {};
    bool is64_ = false;
    ULONGLONG imageBase_ = 0;
    std::vector<IMAGE_DATA_DIRECTORY> directories_;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

std::vector<ImportedModule> ReadImports(const PeFile& pe)
{
    std::vector<ImportedModule> modules;
    const IMAGE_DATA_DIRECTORY directory = pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    REQUIRE(directory.VirtualAddress != 0);
    std::size_t offset = pe.OffsetOf(directory.VirtualAddress);
    REQUIRE(offset != 0);
    for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor = {};
        REQUIRE(pe.ReadAt(offset, descriptor));
        if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
        ImportedModule module;
        REQUIRE(pe.StringAt(descriptor.Name, module.dll));
        // The name table when the linker wrote one, else the address table
        // (unbound on disk, so it holds the same entries).
        DWORD names = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        REQUIRE(pe.ThunkNames(names, module.functions));
        modules.push_back(module);
    }
    return modules;
}

std::vector<ImportedModule> ReadDelayImports(const PeFile& pe)
{
    std::vector<ImportedModule> modules;
    const IMAGE_DATA_DIRECTORY directory = pe.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    if (directory.VirtualAddress == 0) return modules;
    std::size_t offset = pe.OffsetOf(directory.VirtualAddress);
    REQUIRE(offset != 0);
    // The delay-load descriptor: attributes, then RVAs of the DLL name, the
    // module handle, the address table and the name table, and three more.
    struct DelayDescriptor {
        DWORD attributes, dllName, moduleHandle, addressTable, nameTable, boundTable, unloadTable, timeStamp;
    };
    for (;; offset += sizeof(DelayDescriptor)) {
        DelayDescriptor descriptor = {};
        REQUIRE(pe.ReadAt(offset, descriptor));
        if (descriptor.dllName == 0) break;
        REQUIRE((descriptor.attributes & 1) != 0);  // RVA-based, the only form read here
        ImportedModule module;
        REQUIRE(pe.StringAt(descriptor.dllName, module.dll));
        REQUIRE(pe.ThunkNames(descriptor.nameTable, module.functions));
        // Stops at the first zero slot, so a slot left 0 shows as one missing.
        REQUIRE(pe.PointerArray(descriptor.addressTable, module.firstCallTargets));
        module.slotSection = pe.SectionCharacteristics(descriptor.addressTable);
        modules.push_back(module);
    }
    return modules;
}

bool SameText(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool AllowedDll(const std::string& dll)
{
    for (const char* allowed : {"KERNEL32.dll", "USER32.dll", "GDI32.dll", "ADVAPI32.dll", "PSAPI.DLL", "IMM32.dll",
                                "msvcrt.dll", "ntdll.dll", "SHELL32.dll"}) {
        if (SameText(dll, allowed)) return true;
    }
    return false;
}

// Functions first exported after Windows XP (Vista, Server 2003, 7, 8), by
// name, and whole families by prefix. Not complete, but it holds every name
// that a mingw-w64 runtime or a careless call is known to pull in.
bool NewerThanXp(const std::string& dll, const std::string& function)
{
    static const char* const names[] = {
        "GetTickCount64", "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
        "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared",
        "InitializeConditionVariable", "WakeConditionVariable", "WakeAllConditionVariable", "CreateEventExA",
        "CreateEventExW", "CreateMutexExA", "CreateMutexExW", "CreateSemaphoreExA", "CreateSemaphoreExW",
        "CreateWaitableTimerExW", "InitializeCriticalSectionEx", "GetFileInformationByHandleEx",
        "SetFileInformationByHandle", "SetThreadStackGuarantee", "CancelSynchronousIo", "CancelIoEx", "FlsAlloc",
        "FlsFree", "FlsGetValue", "FlsSetValue", "GetSystemTimePreciseAsFileTime", "RaiseFailFastException",
        "SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory", "GetThreadId", "GetProcessIdOfThread",
        "QueryFullProcessImageNameA", "QueryFullProcessImageNameW", "GetFinalPathNameByHandleA",
        "GetFinalPathNameByHandleW", "CreateSymbolicLinkA", "CreateSymbolicLinkW", "GetCurrentProcessorNumber",
        "GetLocaleInfoEx", "LCMapStringEx", "CompareStringEx", "CompareStringOrdinal", "GetUserDefaultLocaleName",
        "LocaleNameToLCID", "LCIDToLocaleName", "GetErrorMode", "GetThreadErrorMode", "SetThreadErrorMode",
        "QueryUnbiasedInterruptTime", "RegGetValueA", "RegGetValueW", "RegDeleteTreeA", "RegDeleteTreeW",
        "RegSetKeyValueW", "SetProcessDPIAware", "ChangeWindowMessageFilter", "AddClipboardFormatListener",
        "SHGetKnownFolderPath", "_set_invalid_parameter_handler", "_get_invalid_parameter_handler",
        "_create_locale", "_free_locale", "_configthreadlocale",
    };
    for (const char* name : names) {
        if (function == name) return true;
    }
    for (const char* prefix : {"K32", "InitOnce", "SleepConditionVariable", "Wow64", "CreateThreadpool",
                               "CloseThreadpool", "SubmitThreadpool", "TrySubmitThreadpool"}) {
        if (StartsWith(function, prefix)) return true;
    }
    // The C runtime's bounds-checked "_s" functions came to msvcrt.dll with Vista.
    if (SameText(dll, "msvcrt.dll") && (EndsWith(function, "_s") || EndsWith(function, "_s_l"))) return true;
    return false;
}

bool Imports(const std::vector<ImportedModule>& modules, const char* dll, const char* function)
{
    for (const ImportedModule& module : modules) {
        if (!SameText(module.dll, dll)) continue;
        for (const std::string& name : module.functions) {
            if (name == function) return true;
        }
    }
    return false;
}

// The imports that GCC 13 and later's static C++ runtime (mingw-w64, win32
// thread model) brings into every program: a tool built with such a
// compiler needs Vista, and nothing else newer than XP may come with it.
bool ImportOfVistaRuntime(const std::string& dll, const std::string& function)
{
#ifdef QUORVANE_RUNTIME_NEEDS_VISTA
    if (!SameText(dll, "KERNEL32.dll")) return false;
    for (const char* name : {"GetThreadId", "InitializeConditionVariable", "SleepConditionVariableCS",
                             "WakeAllConditionVariable", "WakeConditionVariable"}) {
        if (function == name) return true;
    }
#else
    (void)dll;
    (void)function;
#endif
    return false;
}

}  // namespace

TEST_CASE("import table of quorvane.exe: system DLLs only, nothing newer than Windows XP")
{
    PeFile pe(ReadFileBytes(ToolPath()));
    REQUIRE(pe.ReadHeaders());
    // The build's own kind: the 64-bit test program checks the 64-bit tool.
    CHECK(pe.is64() == (sizeof(void*) == 8));
    CHECK(pe.nt().FileHeader.Machine == (sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386));
    CHECK(pe.nt().OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI);

    std::vector<ImportedModule> modules = ReadImports(pe);
    const std::vector<ImportedModule> delayed = ReadDelayImports(pe);

    // The nested executive is a copy of this program that only runs the
    // command interpreter: it must not load the window and GDI libraries (nor
    // advapi32, psapi and imm32), which come on their first call in the supervisor.
    for (const char* dll : {"USER32.dll", "GDI32.dll", "ADVAPI32.dll", "PSAPI.DLL", "IMM32.dll"}) {
        INFO("DLL: ", dll);
        bool loadedAtStart = false, delayLoaded = false;
        for (const ImportedModule& module : modules) loadedAtStart = loadedAtStart || SameText(module.dll, dll);
        for (const ImportedModule& module : delayed) delayLoaded = delayLoaded || SameText(module.dll, dll);
        CHECK_FALSE(loadedAtStart);
        CHECK(delayLoaded);
    }
    // Every delay-loaded function's slot leads into the image, to the code that
    // loads its DLL; a linker that dropped that code leaves 0 there, and the
    // first call jumps to address 0. The first call writes the function's
    // address into the slot: in a read-only section it faults instead.
    for (const ImportedModule& module : delayed) {
        INFO("delay-loaded DLL: ", module.dll);
        CHECK((module.slotSection & IMAGE_SCN_MEM_WRITE) != 0);
        CHECK(module.firstCallTargets.size() == module.functions.size());
        for (ULONGLONG target : module.firstCallTargets) {
            CHECK(target >= pe.imageBase());
            CHECK(target - pe.imageBase() < pe.imageSize());
        }
    }
    modules.insert(modules.end(), delayed.begin(), delayed.end());

    // The reading itself: calls the tool cannot do without are where they belong.
    REQUIRE(Imports(modules, "KERNEL32.dll", "CreateProcessW"));
    REQUIRE(Imports(modules, "KERNEL32.dll", "WaitForDebugEvent"));
    REQUIRE(Imports(modules, "USER32.dll", "EnumDesktopWindows"));
    // Processes are listed by a Toolhelp snapshot; an image path comes from
    // QueryFullProcessImageNameW where the system has it (looked up at run
    // time: Vista on), else from psapi's device path.
    REQUIRE(Imports(modules, "KERNEL32.dll", "CreateToolhelp32Snapshot"));
    REQUIRE(Imports(modules, "PSAPI.DLL", "GetProcessImageFileNameW"));
    CHECK_FALSE(Imports(modules, "KERNEL32.dll", "QueryFullProcessImageNameW"));
    // The snapshot: pixels through GDI, the one-step replacement through
    // kernel32; PNG is encoded by the tool itself, so no GDI+ and no zlib.
    REQUIRE(Imports(modules, "GDI32.dll", "GetDIBits"));
    REQUIRE(Imports(modules, "KERNEL32.dll", "MoveFileExW"));

    bool vistaRuntime = false;
    for (const ImportedModule& module : modules) {
        INFO("DLL: ", module.dll);
        CHECK(AllowedDll(module.dll));
        CHECK_FALSE(module.functions.empty());
        for (const std::string& function : module.functions) {
            INFO("import: ", function);
            if (ImportOfVistaRuntime(module.dll, function)) {
                vistaRuntime = true;
                continue;
            }
            CHECK_FALSE(NewerThanXp(module.dll, function));
        }
    }
    if (vistaRuntime) {
        MESSAGE("this compiler's C++ runtime imports Vista's condition variables and GetThreadId: this tool needs "
                "Windows Vista; GCC 12 builds one that runs on XP");
    }
}

TEST_CASE("the XP check itself flags what it is meant to flag")
{
    CHECK(NewerThanXp("KERNEL32.dll", "GetTickCount64"));
    CHECK(NewerThanXp("KERNEL32.dll", "K32EnumProcesses"));
    CHECK(NewerThanXp("KERNEL32.dll", "AcquireSRWLockExclusive"));
    CHECK(NewerThanXp("KERNEL32.dll", "SleepConditionVariableCS"));
    CHECK(NewerThanXp("KERNEL32.dll", "InitOnceExecuteOnce"));
    CHECK(NewerThanXp("KERNEL32.dll", "FlsAlloc"));
    CHECK(NewerThanXp("msvcrt.dll", "wcscpy_s"));
    CHECK_FALSE(NewerThanXp("KERNEL32.dll", "GetTickCount"));
    CHECK_FALSE(NewerThanXp("KERNEL32.dll", "GetProcessId"));
    CHECK_FALSE(NewerThanXp("msvcrt.dll", "_wsystem"));
    CHECK_FALSE(AllowedDll("libstdc++-6.dll"));
    CHECK_FALSE(AllowedDll("libwinpthread-1.dll"));
    CHECK_FALSE(AllowedDll("api-ms-win-core-synch-l1-2-0.dll"));
    CHECK_FALSE(AllowedDll("gdiplus.dll"));
    CHECK_FALSE(AllowedDll("zlib1.dll"));
    CHECK(AllowedDll("kernel32.DLL"));
}
