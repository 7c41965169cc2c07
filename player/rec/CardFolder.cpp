/*
 * Reads a folder's entries once, at construction, and answers later file lookups from that sorted
 * list. A lookup tries the exact spelling first, then ignores ASCII case, and returns the path as
 * spelled on disk. Entries created after the listing are not found.
 */
#include "CardFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

bool IsRegularPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Names are appended directly to the stored folder, so "/a" becomes "/a/"; an empty folder stays
// empty and means the current directory.
CardFolder::CardFolder(const std::string& folder)
    : m_folder(folder.empty() || folder.back() == '/' ? folder : folder + "/") {
    DIR* dir = ::opendir(m_folder.empty() ? "." : m_folder.c_str());
    if (!dir) return;
    m_listed = true;
    while (const dirent* e = ::readdir(dir)) m_entries.push_back(Entry{e->d_name, e->d_type});
    ::closedir(dir);
    std::sort(m_entries.begin(), m_entries.end());
}

bool CardFolder::EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool CardFolder::IsRegularFile(const Entry& entry) const {
    switch (entry.kind) {
    case DT_REG: return true;
    // A link's target, or a type the file system did not report, needs a stat, which follows
    // links.
    case DT_LNK:
    case DT_UNKNOWN: return IsRegularPath(m_folder + entry.name);
    default: return false;
    }
}

std::optional<std::string> CardFolder::FindFile(const std::string& name) const {
    // A folder that cannot be listed may still let a file of a known name be reached.
    if (!m_listed) return IsRegularPath(m_folder + name) ? std::optional(m_folder + name) : std::nullopt;
    // The binary search depends on the constructor's sort.
    const auto exact = std::lower_bound(m_entries.begin(), m_entries.end(), Entry{name, DT_UNKNOWN});
    if (exact != m_entries.end() && exact->name == name && IsRegularFile(*exact)) return m_folder + name;
    for (const Entry& candidate : m_entries)
        if (EqualIgnoringCase(candidate.name, name) && IsRegularFile(candidate)) return m_folder + candidate.name;
    return std::nullopt;
}
