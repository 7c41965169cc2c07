#include "CardFolder.h"

#include "io/FileIo.h"
#include "profile/AsciiCase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string LinkRefusal(const fs::path& path) {
    return Quoted(path) + " is a symbolic link; the card tools write nothing through one";
}

}  // namespace

bool SameCardName(std::string_view a, std::string_view b) { return vistrel::EqualsIgnoringAsciiCase(a, b); }

CardFolder::CardFolder(const std::string& folder)
    : m_folder(folder.empty() || folder.back() == '/' ? folder : folder + "/") {
    DIR* dir = ::opendir(m_folder.empty() ? "." : m_folder.c_str());
    if (!dir) return;
    m_listed = true;
    m_entries = List(dir);
}

CardFolder::CardFolder(const fs::path& root, std::initializer_list<const char*> parts, bool create) : m_path(root) {
    if (root.empty()) {
        m_why = "no card is chosen";
        return;
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_why = errno == ELOOP ? LinkRefusal(root) : Quoted(root) + ": " + std::strerror(errno);
        return;
    }
    Reach(fd, true, parts, create);
}

CardFolder::CardFolder(int rootFd, const fs::path& root, std::initializer_list<const char*> parts, bool create)
    : m_path(root) {
    if (rootFd < 0) {
        m_why = root.empty() ? "no card is chosen" : Quoted(root) + " is not open";
        return;
    }
    Reach(rootFd, false, parts, create);
}

CardFolder::~CardFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

CardFolder::CardFolder(CardFolder&& other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_listed(other.m_listed),
      m_entries(std::move(other.m_entries)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_why(std::move(other.m_why)) {}

std::vector<CardFolder::Entry> CardFolder::List(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return {};
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return {};
    }
    return List(dir);
}

std::vector<CardFolder::Entry> CardFolder::List(DIR* dir) {
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.push_back(Entry{e->d_name, e->d_type});
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

void CardFolder::Reach(int startFd, bool ownStart, std::initializer_list<const char*> parts, bool create) {
    int fd = startFd;
    bool own = ownStart;
    for (const char* part : parts) {
        const std::vector<Entry> entries = List(fd);
        const Entry* picked = Pick(entries, part, Want::Folder, fd);
        const std::string name = picked ? picked->name : std::string(part);
        m_path /= name;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && create)
            ::mkdirat(fd, name.c_str(), 0755);  // a failure shows at the open below
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        const bool link =
            next < 0 &&
            (error == ELOOP || (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)));
        if (own) ::close(fd);
        fd = next;
        own = true;
        if (fd >= 0) continue;
        // O_NOFOLLOW reports a link as ELOOP, or as ENOTDIR together with O_DIRECTORY.
        m_why = link ? LinkRefusal(m_path) : Quoted(m_path) + ": " + std::strerror(error);
        return;
    }
    if (!own) fd = ::dup(fd);  // the folder reached is the held root itself: keep a descriptor of our own
    m_fd = fd;
    if (m_fd < 0) m_why = Quoted(m_path) + ": " + std::strerror(errno);
}

bool CardFolder::IsKind(const Entry& entry, Want want, int lookFd) const {
    if (want == Want::Any) return true;
    const unsigned char wanted = want == Want::File ? DT_REG : DT_DIR;
    if (entry.kind != DT_LNK && entry.kind != DT_UNKNOWN) return entry.kind == wanted;
    // The folder does not say, or the entry is a link: what it reaches decides (links followed).
    struct stat st {};
    const int rc =
        lookFd >= 0 ? ::fstatat(lookFd, entry.name.c_str(), &st, 0) : ::stat((m_folder + entry.name).c_str(), &st);
    return rc == 0 && (want == Want::File ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
}

const CardFolder::Entry* CardFolder::Pick(const std::vector<Entry>& entries, const std::string& name, Want want,
                                          int lookFd) const {
    const auto exact = std::lower_bound(entries.begin(), entries.end(), Entry{name, DT_UNKNOWN});
    if (exact != entries.end() && exact->name == name && IsKind(*exact, want, lookFd)) return &*exact;
    for (const Entry& candidate : entries)
        if (SameCardName(candidate.name, name) && IsKind(candidate, want, lookFd)) return &candidate;
    return nullptr;
}

std::optional<std::string> CardFolder::FindFile(const std::string& name) const {
    // A folder that cannot be listed may still let a file of a known name be reached.
    if (!m_listed) {
        struct stat st {};
        const std::string path = m_folder + name;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::optional(path) : std::nullopt;
    }
    const Entry* found = Pick(m_entries, name, Want::File, -1);
    return found ? std::optional(m_folder + found->name) : std::nullopt;
}

std::optional<std::string> CardFolder::FindFolder(const std::string& name) const {
    const Entry* found = Pick(m_entries, name, Want::Folder, -1);
    return found ? std::optional(m_folder + found->name) : std::nullopt;
}

std::vector<std::string> CardFolder::FilesEndingWith(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (e.name.size() > suffix.size() &&
            SameCardName(std::string_view(e.name).substr(e.name.size() - suffix.size()), suffix) &&
            IsKind(e, Want::File, -1))
            out.push_back(m_folder + e.name);
    return out;
}

std::string CardFolder::EntryName(const std::string& name) const {
    if (m_fd < 0) return name;
    // Listed afresh: the folder changes while the card tools write into it.
    const std::vector<Entry> entries = List(m_fd);
    const Entry* picked = Pick(entries, name, Want::Any, m_fd);
    return picked ? picked->name : name;
}

CardFileResult CardFolder::WriteFile(const std::string& given, const std::function<bool(int fd)>& write) const {
    if (!Ok()) return {false, m_why, m_path.string()};
    const std::string name = EntryName(given);
    const fs::path path = m_path / name;
    struct stat st {};
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return {false, LinkRefusal(path), path.string()};
    const std::string temp = name + ".new";
    const fs::path tempPath = m_path / temp;
    int fd = ::openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const bool link = errno == ELOOP;
        return {false, link ? LinkRefusal(tempPath) : std::string("cannot create: ") + std::strerror(errno),
                tempPath.string()};
    }
    auto abandon = [&](const char* what) {
        const std::string why = std::string(what) + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return CardFileResult{false, why, tempPath.string()};
    };
    if (!write(fd) || ::fsync(fd) != 0) return abandon("write failed: ");
    const bool closed = CloseFile(fd);
    fd = -1;
    if (!closed) return abandon("write failed: ");
    if (::renameat(m_fd, temp.c_str(), m_fd, name.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return {false, "cannot replace: " + why, path.string()};
    }
    return {true, "", path.string()};
}
