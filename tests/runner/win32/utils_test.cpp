// The runner's conversions, run under Wine: UTF-16 to UTF-8 (with broken
// input) and the DPI scaling of the window's geometry.
#include "utils.h"
#include "win32_window.h"

#include <cstdio>
#include <string>

namespace {

// Counts the failed checks of the whole run; wmain derives the exit code from it.
int failures = 0;

void check(bool passed, const char *what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", what);
    if (!passed)
        ++failures;
}

} // namespace

int wmain()
{
    using marvola::runner::ToUtf8;
    using marvola::runner::Win32Window;

    struct Conversion {
        const char *name;
        std::wstring input;
        std::string expected;
    };
    // Broken UTF-16 gives an empty string for the whole input, not a partial result. The limit
    // counts UTF-16 units, not characters: 32,766 letters and a surrogate pair make 32,768 units,
    // so the cut at 32,767 leaves a lone high surrogate and the result is empty.
    const Conversion conversions[] = {
        {"empty", L"", ""},
        {"ASCII", L"song.cho", "song.cho"},
        {"accented", L"Caf\u00e9", "Caf\xc3\xa9"},
        {"Japanese", L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"surrogate pair", L"\U0001F3B8", "\xf0\x9f\x8e\xb8"},
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b", ""},
        {"lone low surrogate", std::wstring(1, wchar_t(0xDC00)), ""},
        {"reversed pair", std::wstring{wchar_t(0xDF38), wchar_t(0xD83C)}, ""},
        {"40,000 units keep the first 32,767", std::wstring(40000, L'a'), std::string(32767, 'a')},
        {"a pair cut by the limit", std::wstring(32766, L'a') + L"\U0001F3B8", ""},
    };
    for (const Conversion &conversion : conversions)
        check(ToUtf8(conversion.input.c_str()) == conversion.expected, conversion.name);
    check(ToUtf8(nullptr).empty(), "null");

    struct Scaling {
        int value;
        double factor;
        int expected;
    };
    // Fractions are dropped, not rounded: 10 x 1.25 = 12.5 gives 12, and 7 x 1.25 = 8.75 gives 8.
    // These factors are exact in binary, so a whole product such as 1280 x 1.25 = 1600 can't fall
    // one short.
    const Scaling scalings[] = {
        {10, 1.5, 15}, {1280, 1.5, 1920}, {720, 1.5, 1080}, {10, 1.25, 12},  {1280, 1.25, 1600},
        {720, 1.25, 900}, {10, 1.0, 10},  {7, 1.25, 8},     {10, 1.75, 17}, {1280, 2.0, 2560},
    };
    for (const Scaling &scaling : scalings) {
        const std::string name = std::to_string(scaling.value) + " x " + std::to_string(scaling.factor);
        check(Win32Window::Scale(scaling.value, scaling.factor) == scaling.expected, name.c_str());
    }

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
