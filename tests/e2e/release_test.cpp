// What a Windows user sees of the executable itself: its version resource and
// its manifest.

#include "test_support.h"
#include "version.h"

#include <doctest.h>

#include <string>
#include <vector>

namespace {

// Looks a name up in one fixed language table of the version resource. A missing name gives an
// empty string, so the caller's comparison fails instead of reading a null pointer.
std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name)
{
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return {};
    // The length counts the closing null: "Quorvane" is reported as 9 and 8 characters are kept.
    // Without the test for 0, the unsigned subtraction would wrap to a huge length.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

std::string ManifestOf(const std::wstring& path)
{
    // Mapped as data only, so the executable's code does not run and its bitness need not match
    // the test's.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return {};
    std::string manifest;
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL loaded = LoadResource(module, resource);
        // Resource bytes carry no closing null, so the size bounds the copy. The copy must be made
        // before FreeLibrary, which unmaps them.
        manifest.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return manifest;
}

}  // namespace

TEST_CASE("the executable names its product and version")
{
    const std::wstring tool = ToolPath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
    REQUIRE(size > 0);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(tool.c_str(), 0, size, block.data()));
    CHECK(VersionString(block, L"ProductName") == L"Quorvane");
    CHECK(VersionString(block, L"ProductVersion") == QUORVANE_VERSION_TEXT);
    CHECK(VersionString(block, L"FileVersion") == QUORVANE_VERSION_TEXT);
    // The test's own pointer size picks the expected text, so test and tool must be built for the
    // same bitness.
    CHECK(VersionString(block, L"FileDescription").find(sizeof(void*) == 8 ? L"64-bit" : L"32-bit") !=
          std::wstring::npos);
}

TEST_CASE("the executable's original file name is the name it ships under")
{
    // The release zip holds quorvane32.exe and quorvane64.exe; Explorer's
    // Details tab and the installers' checks compare against this value.
    const std::wstring tool = ToolPath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
    REQUIRE(size > 0);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(tool.c_str(), 0, size, block.data()));
    CHECK(VersionString(block, L"OriginalFilename") == (sizeof(void*) == 8 ? L"quorvane64.exe" : L"quorvane32.exe"));
}

TEST_CASE("the manifest runs as the invoker and is DPI aware")
{
    const std::string manifest = ManifestOf(ToolPath());
    REQUIRE(!manifest.empty());
    CHECK(manifest.find("level=\"asInvoker\"") != std::string::npos);
    // The tag is left unclosed because attributes may follow the name.
    CHECK(manifest.find("<dpiAware") != std::string::npos);
    CHECK(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos);  // Windows 10 and 11
}
