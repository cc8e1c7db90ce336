#pragma once
// The figures of the benchmark run, one file each (figure_*.cpp). Each runs
// its programs side by side and returns its section of the table.

#include "bench_table.h"

#include <string>
#include <vector>

TableSection SupervisionOverhead();                // 1
TableSection StartAndEnd();                        // 2
TableSection MatchLatency();                       // 3
TableSection ShortTitles();                        // 3, titles shown briefly
TableSection ReadmeCommand();                      // 3, the README's command at two frequencies
TableSection TitleWatchCost();                     // 3, processor time
TableSection DesktopSnapshot();                    // 4
TableSection ScanCost();                           // 5
TableSection ScanScale();                          // 5, by tree size
std::vector<TableSection> InstancesAndMemory();    // 6 and 7
TableSection WideTree();                           // 8
TableSection PerEvent();                           // 9

// Not a figure: a traced run, printed after the table (--trace).
std::vector<std::string> EndTrace();
