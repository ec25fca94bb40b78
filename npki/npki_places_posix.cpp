/*
 * The one place comes from HOME alone and is not checked for existence, so the folder named may be
 * absent.
 */
#include "npki_places.h"

#include <cstdlib>
#include <filesystem>

#include "npki_path.h"

std::string NPKI_HomeRoot() {
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return NPKI_PathText(NPKI_Path(home) / "NPKI");
}

std::vector<std::string> NPKI_Places() {
    std::vector<std::string> places;
    if (std::string home = NPKI_HomeRoot(); !home.empty()) places.push_back(std::move(home));
    return places;
}
