// Paths as UTF-8 text: the tool's command line is UTF-8 on every system, and
// on Windows a narrow path would go through the ANSI code page, which has no
// Hangul outside Korea and turns what it lacks into '?'.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path NPKI_Path(const std::string &utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string NPKI_PathText(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
