#pragma once
// The run after parsing: help listing, no-program exit, nested executive or
// supervisor run. Reads the settings through the settings pointer.

int RunMain();
void PrintHelpListing();
// "Quorvane VERSION" on standard output.
void PrintVersion();
int RunNestedExecutive();
int RunSupervisor();
