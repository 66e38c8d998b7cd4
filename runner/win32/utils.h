#pragma once

#include <string>
#include <vector>

namespace marvola::runner {

// Gives a program started under a debugger without a console one of its own.
void AttachDebugConsole();

// The process's arguments after the program path, in UTF-8; empty when the
// command line cannot be split.
std::vector<std::string> CommandLineArgumentsUtf8();

// At most the first 32,767 UTF-16 units; invalid UTF-16 or null gives "".
std::string ToUtf8(const wchar_t *utf16);

} // namespace marvola::runner
