#pragma once
// The command text that the nested executive hands to the command interpreter
// (the C runtime's `system`, which runs COMSPEC /c with it), and the values
// that no such text can carry. Two interpreters read the text: the one that
// `system` starts, and the "cmd" that the text itself starts; the second one
// starts the target with the raw command line "PROGRAM" ARGS, or "PROGRAM"
// when args is empty.

#include <cstddef>
#include <string>

// The interpreter reads at most this many characters of a command.
inline constexpr std::size_t kInterpreterCommandLimit = 8191;

// The text for `system`: cmd /d /v:off /s /c and the target's command line,
// escaped so that each interpreter's reading leaves every character as given
// and none of them can start a command, redirect or expand anything. An
// interpreter that finds no PROMPT variable defines one; when the caller's
// environment has none (`promptDefined` false), the second interpreter
// removes it again before it starts the target, whose environment is then
// the caller's.
std::wstring BuildInterpreterCommand(const std::wstring& program, const std::wstring& args, bool promptDefined);

// The same for this process's own environment.
std::wstring BuildInterpreterCommand(const std::wstring& program, const std::wstring& args);

// Why a value cannot reach the target exactly, or null when it can. The text
// names the character and reads as the end of the parser's complaint.
const wchar_t* UncarriedProgramCharacter(const std::wstring& program);
const wchar_t* UncarriedArgsCharacter(const std::wstring& args);
