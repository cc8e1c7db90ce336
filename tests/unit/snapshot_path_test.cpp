// The snapshot's bookkeeping without the screen: which paths name devices,
// which format an extension chooses, and how many rows a band holds.

#include <doctest.h>

#include "capture/desktop_snapshot.h"
#include "capture/snapshot_file.h"
#include "test_support.h"

#include <string>

TEST_CASE("device paths are known from the text alone")
{
    const struct {
        const wchar_t* path;
        bool device;
    } table[] = {
        {L"COM1", true},           {L"com9", true},           {L"LPT1", true},          {L"AUX", true},
        {L"nul", true},            {L"CON", true},            {L"PRN", true},           {L"x\\com1.bmp", true},
        {L"C:\\dir\\Aux.png", true}, {L"dir/con.txt.bmp", true}, {L"nul .bmp", true},     {L"C:com1", true},
        {L"CONIN$", true},         {L"conout$", true},        {L"\\\\.\\COM1", true},   {L"\\\\.\\pipe\\x", true},
        {L"//./PhysicalDrive0", true}, {L"\\\\?\\GLOBALROOT\\Device\\Null", true},
        {L"COM0", false},          {L"COM10", false},         {L"com1x.bmp", false},    {L"console.bmp", false},
        {L"CONOUT$.bmp", false},   {L"auxiliary.bmp", false}, {L"x\\shot.bmp", false},  {L"shot.bmp", false},
        {L"COM1\\shot.bmp", false}, {L"\\\\?\\C:\\shots\\a.bmp", false}, {L"\\\\?\\UNC\\server\\share\\a.bmp", false},
        {L"\\\\server\\share\\a.bmp", false},
    };
    for (const auto& row : table) {
        CAPTURE(WideToUtf8(row.path));
        CHECK(IsDevicePath(row.path) == row.device);
    }
}

TEST_CASE("a path ending in .png in any case is written as PNG, every other as .BMP")
{
    CHECK(SnapshotFormatFor(L"shot.png") == SnapshotFormat::Png);
    CHECK(SnapshotFormatFor(L"C:\\a\\SHOT.PNG") == SnapshotFormat::Png);
    CHECK(SnapshotFormatFor(L"x.PnG") == SnapshotFormat::Png);
    CHECK(SnapshotFormatFor(L"shot.bmp") == SnapshotFormat::Bmp);
    // Only the last extension decides; an earlier .png is part of the name.
    CHECK(SnapshotFormatFor(L"shot.png.bmp") == SnapshotFormat::Bmp);
    CHECK(SnapshotFormatFor(L"shot.pngx") == SnapshotFormat::Bmp);
    // Without a dot, png is the file's name and not its extension.
    CHECK(SnapshotFormatFor(L"png") == SnapshotFormat::Bmp);
    CHECK(SnapshotFormatFor(L"shot") == SnapshotFormat::Bmp);
}

TEST_CASE("a band holds at most 256 KiB of rows, at least one row, at most the picture")
{
    // 262144 / 5120 is 51.2, rounded down so that the band stays within the limit.
    CHECK(DefaultBandRows(1280 * 4, 1024) == 51);
    CHECK(DefaultBandRows(3840 * 4, 2160) == 17);
    CHECK(DefaultBandRows(262144, 100) == 1);
    // One row is larger than the limit here; the division gives 0, which must become 1 or no row
    // would ever fit.
    CHECK(DefaultBandRows(400000, 100) == 1);
    CHECK(DefaultBandRows(4, 10) == 10);
    // A row of zero bytes must not reach the division; the picture's height is the answer.
    CHECK(DefaultBandRows(0, 10) == 10);
}
