/*
 * Finds files in a folder by name regardless of ASCII case. The constructor lists the folder once;
 * lookups search that list but check the disk for each match, so a file deleted since is not
 * returned.
 */
#include "CardFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

CardFolder::CardFolder(const std::string& folder)
    : m_folder(folder.empty() || folder.back() == '/' ? folder : folder + "/") {
    DIR* dir = ::opendir(m_folder.empty() ? "." : m_folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) m_names.emplace_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the same file win each time when several names
    // differ only in case.
    std::sort(m_names.begin(), m_names.end());
}

bool CardFolder::EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::optional<std::string> CardFolder::FindFile(const std::string& name) const {
    // An exact match wins, and is found even if the file appeared after the listing.
    if (IsRegularFile(m_folder + name)) return m_folder + name;
    for (const std::string& candidate : m_names)
        if (EqualIgnoringCase(candidate, name) && IsRegularFile(m_folder + candidate)) return m_folder + candidate;
    return std::nullopt;
}
