// The readers' paths as text: UTF-8 on Windows (what the tool makes of the
// wide command line and of the system's wide names), the bytes as they are on
// Linux. A plain std::string would not do on Windows: libstdc++ gives
// path::string() in UTF-8 but reads a std::string back byte by byte, so that
// a Hangul folder name (cn=홍길동...) would not be found again.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path NpkiPath(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string NpkiPathText(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
