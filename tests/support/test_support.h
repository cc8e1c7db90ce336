#pragma once
// The helpers every Windows test program uses, one header each: running a
// program with its output captured, starting one to drive, the built
// programs' paths, option lists, files, text, bounded waits, processes,
// windows, the verbose log and snapshot files. Every wait is bounded.

#include "argument_quoting.h"
#include "bounded_waits.h"
#include "captured_run.h"
#include "option_lists.h"
#include "process_list.h"
#include "program_paths.h"
#include "snapshot_check.h"
#include "started_process.h"
#include "test_files.h"
#include "text_encoding.h"
#include "verbose_log.h"
#include "window_search.h"
