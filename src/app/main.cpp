#include "app/return_code.h"
#include "app/run_main.h"
#include "options/program_options.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    // Wide text goes out as UTF-8, so that paths and titles outside the
    // console's code page are written whole instead of cutting the line off.
    // A runtime without this mode keeps its default.
    _setmode(_fileno(stdout), _O_U8TEXT);
    _setmode(_fileno(stderr), _O_U8TEXT);
    ProgramOptions options;
    Settings = &options;
    if (!ParseCommandLine(options, argc, argv)) return BadArguments;
    return RunMain();
}
