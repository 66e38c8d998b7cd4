/*
 * Gives the program a console for its output streams and its command line as UTF-8 strings.
 * CommandLineArgumentsUtf8 lets Windows split the line and passes each argument to ToUtf8, which
 * measures the result before it converts. An argument that cannot be converted stays in the list
 * as an empty string, so the positions of the others hold.
 */
#include "utils.h"

#include "engine/marvola_engine.h"

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>
#include <shellapi.h>
#include <windows.h>

namespace marvola::runner {

namespace {
constexpr size_t kMaximumUnits = 32767;
}

void AttachDebugConsole()
{
    // AllocConsole fails when the process already has a console; the streams then stay as they
    // are.
    if (!AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    MarvolaDesktopResyncOutputStreams();
}

std::vector<std::string> CommandLineArgumentsUtf8()
{
    int count = 0;
    wchar_t **split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(ToUtf8(split[i]));
    LocalFree(split);
    return arguments;
}

std::string ToUtf8(const wchar_t *utf16)
{
    if (!utf16)
        return {};
    const int units = static_cast<int>(wcsnlen(utf16, kMaximumUnits));
    if (units == 0)
        return {};
    // With an explicit unit count the returned length includes no terminating null.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, units, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, units, utf8.data(), length, nullptr, nullptr) == 0)
        return {};
    return utf8;
}

} // namespace marvola::runner
