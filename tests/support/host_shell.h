#pragma once
// Programs of the machine that runs Wine (ImageMagick's identify, compare,
// import), run from a Windows test program. Under Wine a Unix program named
// in CreateProcess runs natively, but the caller gets no handle it could wait
// on and the program's output does not reach the caller's pipes; so the
// shell writes its output to a file and renames it once complete. (On
// Windows there is no /bin/sh and no ImageMagick.)

#include <string>

// The Unix path of a Windows path (Wine's own export).
std::string UnixPathOf(const std::wstring& windowsPath);
// A path quoted for the shell.
std::string ShellQuoted(const std::string& text);
// Standard output and error of the shell script, trailing newlines removed;
// "(no answer)" when nothing came within the bound.
std::string HostShellOutput(const std::string& script, unsigned timeoutMs = 120000);
// ImageMagick's `identify -format FORMAT` for the file; booleans as true / false.
std::string IdentifyFormat(const std::wstring& imagePath, const std::string& format);
