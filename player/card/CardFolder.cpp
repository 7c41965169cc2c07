/*
 * Finds files and folders on a card by name whatever their ASCII letter case, and creates,
 * replaces and moves files there while refusing symbolic links. Reading and writing share one
 * rule: List sorts a folder's entries and Pick chooses among them. The reading side keeps the
 * listing made at construction and follows links; the writing side holds a descriptor of the
 * folder that Reach walked to and lists it again for each name. A refusal met on the way is
 * stored, and WriteFile and MoveFile hand it back as their result.
 */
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

namespace vistrel {

namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Any also accepts an entry whose target is missing, because it asks only whether the name is
// taken.
enum class Want { File, Folder, Any };

std::vector<CardEntry> List(DIR* dir) {  // reads and closes `dir`
    std::vector<CardEntry> entries;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.push_back(CardEntry{e->d_name, e->d_type});
    ::closedir(dir);
    // Pick depends on this order twice: for its binary search and for which of several case
    // variants comes first.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// `lookFd`: the folder listed when open, else the entries are looked at by `folder`'s path.
bool IsKind(const CardEntry& entry, Want want, int lookFd, const std::string& folder) {
    if (want == Want::Any) return true;
    const unsigned char wanted = want == Want::File ? DT_REG : DT_DIR;
    if (entry.kind != DT_LNK && entry.kind != DT_UNKNOWN) return entry.kind == wanted;
    // The folder does not say, or the entry is a link: what it reaches decides (links followed).
    struct stat st {};
    // Without an open folder the path is plain concatenation, so `folder` must be empty or end in
    // a slash.
    const int rc =
        lookFd >= 0 ? ::fstatat(lookFd, entry.name.c_str(), &st, 0) : ::stat((folder + entry.name).c_str(), &st);
    // A link whose target is gone fails the stat and so counts as neither file nor folder.
    return rc == 0 && (want == Want::File ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
}

// The one rule: the entry of exactly that name, else the first in sorted order that differs
// from it only in ASCII letter case.
const CardEntry* Pick(const std::vector<CardEntry>& entries, const std::string& name, Want want, int lookFd,
                      const std::string& folder = {}) {
    // An exact name of the wrong kind does not end the search. Asked for the file "Config.ini"
    // where that is a folder and "CONFIG.INI" a file, the loop below still finds the file. The
    // pointer returned points into `entries` and lives only as long as that vector is unchanged.
    const auto exact = std::lower_bound(entries.begin(), entries.end(), CardEntry{name, DT_UNKNOWN});
    if (exact != entries.end() && exact->name == name && IsKind(*exact, want, lookFd, folder)) return &*exact;
    for (const CardEntry& candidate : entries)
        if (SameCardName(candidate.name, name) && IsKind(candidate, want, lookFd, folder)) return &candidate;
    return nullptr;
}

// `error` matters only for Failed, the one case that leaves the switch; the other callers may pass
// 0.
std::string RefusalText(CardFolderRefusal refusal, const fs::path& path, int error) {
    switch (refusal) {
    case CardFolderRefusal::None: return {};
    case CardFolderRefusal::NoCard: return "no card is chosen";
    case CardFolderRefusal::Link: return Quoted(path) + " is a symbolic link; the card tools write nothing through one";
    case CardFolderRefusal::OtherMount:
        return Quoted(path) + " is another file system mounted inside the card; the card tools write nothing there";
    case CardFolderRefusal::Failed: break;
    }
    return Quoted(path) + ": " + std::strerror(error);
}

// What a failed OpenBeneath or openat with O_NOFOLLOW says about the entry `name` of `dirFd`.
CardFolderRefusal RefusalOfOpen(int dirFd, const std::string& name, int error) {
    if (error == EXDEV) return CardFolderRefusal::OtherMount;
    // Opening a link as a folder can fail with an error other than ELOOP, so the entry itself is
    // looked at. This call can change errno, which is why the open's error comes in as a
    // parameter.
    struct stat st {};
    if (error == ELOOP || (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
        return CardFolderRefusal::Link;
    return CardFolderRefusal::Failed;
}

}  // namespace

// An empty result means either an empty folder or one that could not be listed.
std::vector<CardEntry> ListCardFolder(int dirFd) {
    // Opening "." gives a separate descriptor with its own read position: closedir closes that
    // one, and the caller's `dirFd` stays open and unmoved.
    const int listFd = dirFd >= 0 ? ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (listFd < 0) return {};
    DIR* dir = ::fdopendir(listFd);
    // fdopendir takes the descriptor over only when it succeeds.
    if (!dir) {
        ::close(listFd);
        return {};
    }
    return List(dir);
}

bool SameCardName(std::string_view a, std::string_view b) { return vistrel::EqualsIgnoringAsciiCase(a, b); }

// ---------------------------------------------------------------------------------------------
// Reading

CardFolder::CardFolder(const std::string& folder)
    : m_folder(folder.empty() || folder.back() == '/' ? folder : folder + "/") {
    // An empty name lists the current folder, while m_folder stays empty so that the paths
    // returned are relative.
    DIR* dir = ::opendir(m_folder.empty() ? "." : m_folder.c_str());
    if (!dir) return;
    m_listed = true;
    m_entries = List(dir);
}

std::optional<std::string> CardFolder::FindFile(const std::string& name) const {
    // A folder that cannot be listed may still let a file of a known name be reached.
    if (!m_listed) {
        struct stat st {};
        const std::string path = m_folder + name;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::optional(path) : std::nullopt;
    }
    // The listing dates from construction, so a file added since then is not found here.
    const CardEntry* found = Pick(m_entries, name, Want::File, -1, m_folder);
    return found ? std::optional(m_folder + found->name) : std::nullopt;
}

// There is no direct lookup as in FindFile: a folder that could not be listed gives nothing.
std::optional<std::string> CardFolder::FindFolder(const std::string& name) const {
    const CardEntry* found = Pick(m_entries, name, Want::Folder, -1, m_folder);
    return found ? std::optional(m_folder + found->name) : std::nullopt;
}

// The name must be longer than the suffix, so a file called just ".avi" does not match ".avi"; the
// size check also keeps the subtraction from wrapping. Paths come out in the listing's sorted
// order.
std::vector<std::string> CardFolder::FilesEndingWith(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const CardEntry& e : m_entries)
        if (e.name.size() > suffix.size() &&
            SameCardName(std::string_view(e.name).substr(e.name.size() - suffix.size()), suffix) &&
            IsKind(e, Want::File, -1, m_folder))
            out.push_back(m_folder + e.name);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

CardWriteFolder::CardWriteFolder(const fs::path& root, std::initializer_list<const char*> parts, bool create)
    : m_path(root) {
    if (root.empty()) {
        Refuse(CardFolderRefusal::NoCard, 0);
        return;
    }
    // O_NOFOLLOW concerns only the last component of the root; links earlier in the path are
    // followed.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Refuse(errno == ELOOP ? CardFolderRefusal::Link : CardFolderRefusal::Failed, errno);
        return;
    }
    // Reach now owns `fd` and closes it once it has stepped past it.
    Reach(fd, true, parts, create);
}

CardWriteFolder::CardWriteFolder(int rootFd, const fs::path& root, std::initializer_list<const char*> parts,
                                 bool create)
    : m_path(root) {
    if (rootFd < 0) {
        Refuse(root.empty() ? CardFolderRefusal::NoCard : CardFolderRefusal::Failed, EBADF);
        return;
    }
    // The caller's descriptor is only borrowed and stays open whatever the outcome.
    Reach(rootFd, false, parts, create);
}

CardWriteFolder::~CardWriteFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
CardWriteFolder::CardWriteFolder(CardWriteFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_refusal(other.m_refusal),
      m_why(std::move(other.m_why)) {}

// The message names m_path, so that must already be the path refused.
void CardWriteFolder::Refuse(CardFolderRefusal refusal, int error) {
    m_refusal = refusal;
    m_why = RefusalText(refusal, m_path, error);
}

// Walks down one part at a time, holding one folder open and opening the next relative to it. With
// "RECORDS" on the card and the part "Records", the existing folder is entered and no second one
// is made.
void CardWriteFolder::Reach(int startFd, bool ownStart, std::initializer_list<const char*> parts, bool create) {
    int fd = startFd;
    bool own = ownStart;
    for (const char* part : parts) {
        const std::vector<CardEntry> entries = ListCardFolder(fd);
        const CardEntry* picked = Pick(entries, part, Want::Folder, fd);
        const std::string name = picked ? picked->name : std::string(part);
        // Extended before the open, so that a refusal names the part that failed.
        m_path /= name;
        struct stat st {};
        // The link itself is looked at, so a link with a missing target counts as present and no
        // folder is made for it.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && create)
            ::mkdirat(fd, name.c_str(), 0755);  // a failure shows at the open below
        const int next = OpenBeneath(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        // Saved at once, since the calls below may change errno. RefusalOfOpen also needs the
        // parent `fd`, so it runs before the close.
        const int error = errno;
        const CardFolderRefusal refusal = next < 0 ? RefusalOfOpen(fd, name, error) : CardFolderRefusal::None;
        if (own) ::close(fd);
        fd = next;
        // From the second folder on, the descriptor is one opened here, even if the start was
        // borrowed.
        own = true;
        if (fd >= 0) continue;
        Refuse(refusal, error);
        return;
    }
    if (!own) fd = ::dup(fd);  // the folder reached is the held root itself: keep a descriptor of our own
    m_fd = fd;
    if (m_fd < 0) Refuse(CardFolderRefusal::Failed, errno);
}

// Returns the spelling already in the folder, so that writing "config.ini" replaces an existing
// "CONFIG.INI" instead of adding a second file beside it. A new name is returned as given.
std::string CardWriteFolder::EntryName(const std::string& name) const {
    if (m_fd < 0) return name;
    // Listed afresh: the folder changes while the card tools write into it.
    const std::vector<CardEntry> entries = ListCardFolder(m_fd);
    const CardEntry* picked = Pick(entries, name, Want::Any, m_fd);
    return picked ? picked->name : name;
}

// The content goes to "<name>.new" and takes the real name only when complete, so a failed write
// leaves the old file as it was. `write` must leave `fd` open, because it is synced and closed
// here.
CardFileResult CardWriteFolder::WriteFile(const std::string& given, const std::function<bool(int fd)>& write) const {
    if (!Ok()) return {false, m_why, m_path.string()};
    const std::string name = EntryName(given);
    const fs::path path = m_path / name;
    struct stat st {};
    // The rename would replace the link rather than write through it; it is refused instead.
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return {false, RefusalText(CardFolderRefusal::Link, path, 0), path.string()};
    const std::string temp = name + ".new";
    const fs::path tempPath = m_path / temp;
    // A ".new" file left from an earlier attempt is emptied and used again.
    int fd = OpenBeneath(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        const int error = errno;
        const CardFolderRefusal refusal = RefusalOfOpen(m_fd, temp, error);
        return {false,
                refusal == CardFolderRefusal::Failed ? std::string("cannot create: ") + std::strerror(error)
                                                     : RefusalText(refusal, tempPath, error),
                tempPath.string()};
    }
    auto abandon = [&](const char* what) {
        // Read first, because close and unlinkat can overwrite errno.
        const std::string why = std::string(what) + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return CardFileResult{false, why, tempPath.string()};
    };
    if (!write(fd) || ::fsync(fd) != 0) return abandon("write failed: ");
    const bool closed = CloseFile(fd);
    // Cleared whatever the close returned, so that `abandon` does not close the same number again.
    fd = -1;
    if (!closed) return abandon("write failed: ");
    // Both names are in one folder, so the old file is replaced in a single step.
    if (::renameat(m_fd, temp.c_str(), m_fd, name.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return {false, "cannot replace: " + why, path.string()};
    }
    return {true, "", path.string()};
}

// Never replaces a file: a name taken in `to`, even in other letter case, makes the move fail.
// Moving "a.avi" where "A.AVI" exists aims at "A.AVI" and is refused.
CardFileResult CardWriteFolder::MoveFile(const std::string& given, const CardWriteFolder& to) const {
    if (!Ok()) return {false, m_why, m_path.string()};
    if (!to.Ok()) return {false, to.m_why, to.m_path.string()};
    const std::string from = EntryName(given);
    const std::string name = to.EntryName(given);
    const fs::path target = to.m_path / name;
    if (::renameat2(m_fd, from.c_str(), to.m_fd, name.c_str(), RENAME_NOREPLACE) == 0)
        return {true, "", target.string()};
    // Other errors are final, among them EEXIST for a taken name and EXDEV for another file
    // system; nothing is copied instead.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return {false, std::string("cannot move: ") + std::strerror(errno), target.string()};
    // The file system cannot rename without replacing (FAT cards on old kernels): claim the
    // name first with an exclusive create, then rename over our own empty placeholder.
    const int claim = OpenBeneath(to.m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // O_EXCL makes this fail when the name exists, which keeps the no-replace rule on this path
    // too.
    if (claim < 0) return {false, std::string("cannot move: ") + std::strerror(errno), target.string()};
    ::close(claim);
    if (::renameat(m_fd, from.c_str(), to.m_fd, name.c_str()) != 0) {
        // The reason is kept before the placeholder is removed, since unlinkat can change errno.
        const std::string why = std::strerror(errno);
        ::unlinkat(to.m_fd, name.c_str(), 0);
        return {false, "cannot move: " + why, target.string()};
    }
    return {true, "", target.string()};
}

}  // namespace vistrel
