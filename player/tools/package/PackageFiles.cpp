/*
 * Inflates packages, unpacks their members, deletes folder trees and moves files without
 * replacing. Unpacking inflates the package into a temporary file, checks the table there, then
 * copies the members out one after another. New content is written under a temporary name and
 * renamed into place once complete, so a failure leaves the old file alone. Both delete calls go
 * through OpenTreeRoot for the refusals and then DeleteEntries for the walk, which works on open
 * directories instead of full paths.
 */
#include "PackageFiles.h"

#include "io/FileIo.h"
#include "platform/Folders.h"
#include "platform/VolumeService.h"

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 1 MiB per read or write, small enough for the uInt counts zlib takes.
constexpr std::size_t IO_CHUNK = 1 << 20;
constexpr std::uint64_t INFLATE_LIMIT_FACTOR = 10;
// Bounds the recursion in DeleteEntries, and with it the directories held open at once, since each
// level keeps its own descriptor.
constexpr int MAX_TREE_DEPTH = 256;

// Returns false in every case so that a caller can report and leave in one statement; error may be
// null.
bool Fail(PackageError* error, std::string what, const fs::path& where) {
    if (error) {
        error->what = std::move(what);
        error->where = where.string();
    }
    return false;
}

// Has to run before any cleanup, because close, unlink and the like may overwrite errno. As an
// argument to Fail or failAndRemove it is evaluated before their bodies run.
std::string ErrnoText() { return std::strerror(errno); }

// Sole owner of one descriptor, with -1 meaning none. Copying is disabled because two owners would
// close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes and reports whether the close succeeded (a late write error shows up here).
    bool Close() {
        int fd = m_fd;
        // Forgotten before the close, so the destructor cannot close a number the system may have
        // handed out again meanwhile.
        m_fd = -1;
        return fd < 0 || CloseFile(fd);
    }

private:
    int m_fd;
};

// An open file that the caller owns and closes.
struct FileDescriptorView {
    int fd;
    int Get() const { return fd; }
};

// True when the program lies inside the folder to be deleted. The order of arguments to
// IsPathWithin matters: a folder below the program's own is not what this test looks for.
bool HoldsProgramFolder(const fs::path& canonicalFolder) {
    std::error_code ec;
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) return true;  // unknown: refuse rather than risk deleting the program
    fs::path program = fs::canonical(folder, ec);
    return !ec && platform::IsPathWithin(program, canonicalFolder);
}

bool IsMountRoot(const fs::path& canonicalFolder) {
    struct stat self {
    }, parent{};
    if (::lstat(canonicalFolder.c_str(), &self) != 0) return false;
    if (::lstat(canonicalFolder.parent_path().c_str(), &parent) != 0) return false;
    // A mounted folder has another device number than its parent. The inode test catches "/",
    // whose parent is itself.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Deletes what lies under the open directory `dirFd`; entries on another device (mounts
// below the tree) are left alone. Returns true when every entry went.
bool DeleteEntries(int dirFd, dev_t device, int depth) {
    // closedir also closes the descriptor given to fdopendir, so the listing uses a duplicate and
    // dirFd stays usable for the calls below. Both share one read position, hence dirFd must be
    // freshly opened, as the callers here ensure.
    int walkFd = ::dup(dirFd);
    if (walkFd < 0) return false;
    DIR* dir = ::fdopendir(walkFd);
    if (!dir) {
        ::close(walkFd);
        return false;
    }
    bool all = true;
    // Names are gathered before anything is deleted, because removing entries during readdir can
    // upset the listing. It also lets the directory stream close before the recursion starts.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    for (const std::string& name : names) {
        struct stat st {};
        // Looks at the entry itself, so a symbolic link to a folder does not count as a directory
        // and is unlinked below like a file.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The root's entries are at depth 0, so a folder found at depth 256 is not entered. It
            // stays, and so do the folders above it, since they are not empty.
            if (st.st_dev != device || depth >= MAX_TREE_DEPTH) {
                all = false;
                continue;
            }
            // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the
            // check above.
            FileDescriptor sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.Valid()) {
                all = false;
                continue;
            }
            if (!DeleteEntries(sub.Get(), device, depth + 1)) all = false;
            sub.Close();
            // Tried even when something inside stayed: the system refuses to remove a folder that
            // is not empty, so nothing is lost by asking.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) all = false;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

// Opens `folder` for the walk after the checks both entry points share.
bool OpenTreeRoot(const fs::path& folder, fs::path& canonicalFolder, FileDescriptor& fd, dev_t& device) {
    if (folder.empty()) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;  // missing, not a folder, or a symbolic link
    std::error_code ec;
    canonicalFolder = fs::canonical(folder, ec);
    if (ec || canonicalFolder == canonicalFolder.root_path()) return false;
    if (HoldsProgramFolder(canonicalFolder)) return false;
    fd.Reset(::open(canonicalFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return false;
    // For a mount root this is the device of the mounted file system, so the entries on the card
    // itself match it.
    device = st.st_dev;
    return true;
}

}  // namespace

bool UnzipFile(const fs::path& source, const fs::path& target, PackageError* error) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), source);
    return UnzipFile(in.Get(), source, target, error);
}

bool UnzipFile(int sourceFd, const fs::path& source, const fs::path& target, PackageError* error) {
    // A view without a destructor: the owning class would close the caller's descriptor on return.
    const FileDescriptorView in{sourceFd};
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file", source);
    const std::uint64_t storedSize = static_cast<std::uint64_t>(st.st_size);
    // The cap also keeps the multiplication below far from overflowing 64 bits.
    if (storedSize > 0xFFFFFFFFu) return Fail(error, "stored file larger than 4 GiB", source);
    // A stored size of 1000 bytes allows exactly 10000 inflated bytes; 10001 are refused.
    const std::uint64_t limit = storedSize * INFLATE_LIMIT_FACTOR;

    std::string tempName = target.string() + ".XXXXXX";
    std::vector<char> tempTemplate(tempName.begin(), tempName.end());
    tempTemplate.push_back('\0');
    // Created in the target's own folder, so that the final rename stays on one file system.
    // mkostemp fills in the X characters and gives the file owner-only rights, which the fchmod
    // below widens.
    FileDescriptor out(::mkostemp(tempTemplate.data(), O_CLOEXEC));
    if (!out.Valid()) return Fail(error, "cannot create: " + ErrnoText(), target);
    const fs::path tempPath(tempTemplate.data());
    auto failAndRemove = [&](std::string what, const fs::path& where) {
        out.Close();
        ::unlink(tempPath.c_str());
        return Fail(error, std::move(what), where);
    };
    ::fchmod(out.Get(), 0644);

    // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own. Once
    // it has succeeded, each way out has to call inflateEnd.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return failAndRemove("zlib cannot start", source);
    std::vector<std::uint8_t> inBuf(IO_CHUNK), outBuf(IO_CHUNK);
    std::uint64_t readSoFar = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            // pread with an own counter neither uses nor moves the caller's file position.
            ssize_t got = ::pread(in.Get(), inBuf.data(), inBuf.size(), static_cast<off_t>(readSoFar));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                inflateEnd(&zs);
                return failAndRemove("read failed: " + ErrnoText(), source);
            }
            // The stream's end marker has not been seen yet, so running out of input means
            // truncation. An empty source also ends here.
            if (got == 0) {
                inflateEnd(&zs);
                return failAndRemove("stream ends early (truncated)", source);
            }
            readSoFar += static_cast<std::uint64_t>(got);
            zs.next_in = inBuf.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible this round, and the loop goes on
        // with more input. A stream asking for a preset dictionary is refused as damaged.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            std::string what = std::string("damaged stream: ") + (zs.msg ? zs.msg : "zlib error");
            inflateEnd(&zs);
            return failAndRemove(what, source);
        }
        const std::size_t produced = outBuf.size() - zs.avail_out;
        // Checked before the write, so the chunk that crosses the limit never reaches the disk.
        if (zs.total_out > limit) {
            inflateEnd(&zs);
            return failAndRemove("inflates to more than ten times its stored size", source);
        }
        if (!WriteAll(out.Get(), outBuf.data(), produced)) {
            std::string what = "write failed: " + ErrnoText();
            inflateEnd(&zs);
            return failAndRemove(what, target);
        }
    }
    inflateEnd(&zs);
    if (!out.Close()) {
        ::unlink(tempPath.c_str());
        return Fail(error, "write failed on close: " + ErrnoText(), target);
    }
    // The close above must succeed first: this step replaces an existing target at once.
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        std::string what = "cannot create: " + ErrnoText();
        ::unlink(tempPath.c_str());
        return Fail(error, what, target);
    }
    return true;
}

bool ExtractPackage(const fs::path& package, const fs::path& folder, PackageError* error) {
    FileDescriptor in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), package);
    return ExtractPackage(in.Get(), package, package.string() + ".TMP", folder, error);
}

bool ExtractPackage(int packageFd, const fs::path& package, const fs::path& temp, const fs::path& folder,
                    PackageError* error) {
    if (!UnzipFile(packageFd, package, temp, error)) return false;
    // UnzipFile renamed its result to this name; O_NOFOLLOW refuses a symbolic link put there
    // since.
    FileDescriptor content(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    auto failAndRemove = [&](std::string what, const std::string& where) {
        content.Close();
        ::unlink(temp.c_str());
        if (error) {
            error->what = std::move(what);
            error->where = where;
        }
        return false;
    };
    if (!content.Valid()) return failAndRemove("cannot open: " + ErrnoText(), temp.string());
    struct stat st {};
    if (::fstat(content.Get(), &st) != 0) return failAndRemove("cannot read: " + ErrnoText(), temp.string());

    CardPackage table;
    // A local error, so that the reason is collected even when the caller passed null;
    // failAndRemove then passes it on if wanted.
    PackageError tableError;
    if (!table.ReadTable(content.Get(), static_cast<std::uint64_t>(st.st_size), package.string(), &tableError))
        return failAndRemove(tableError.what, tableError.where);

    std::error_code ec;
    const fs::path target = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(target)) return failAndRemove("target folder missing", folder.string());

    std::vector<std::uint8_t> buffer(IO_CHUNK);
    // Members lie back to back in table order. With data starting at 100 and sizes 30 and 50, they
    // begin at 100 and 130, so each must be read fully for the next to be found.
    std::uint64_t offset = table.DataOffset();
    // A failure stops the loop without undoing it: members already renamed into place stay.
    for (const CardPackageEntry& entry : table.Entries()) {
        std::string relative;
        CardPackage::CheckMemberName(entry.name, relative, nullptr);  // checked by ReadTable
        const fs::path path = target / relative;
        // A sub-folder named by a member must already exist and really lie in the target
        // (a symbolic link inside the target could point anywhere).
        const fs::path parent = fs::canonical(path.parent_path(), ec);
        if (ec || !platform::IsPathWithin(parent, target))
            return failAndRemove("member folder missing or outside the target", path.string());
        // A member never replaces a symbolic link (nor writes through one), and replaces an
        // existing file only once its new bytes are all written: a failed member leaves the
        // old file as it was.
        struct stat existing {};
        if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
            return failAndRemove(S_ISLNK(existing.st_mode) ? "member would replace a symbolic link"
                                                           : "member would replace something that is not a file",
                                 path.string());
        // Placed in the member's resolved parent folder, so the rename below does not cross file
        // systems.
        std::string memberTemp = (parent / ".vistrel-member-XXXXXX").string();
        FileDescriptor member(::mkostemp(memberTemp.data(), O_CLOEXEC));
        if (!member.Valid()) return failAndRemove("cannot create member: " + ErrnoText(), path.string());
        auto failMember = [&](std::string what) {
            member.Close();
            ::unlink(memberTemp.c_str());
            return failAndRemove(std::move(what), path.string());
        };
        ::fchmod(member.Get(), 0644);
        std::uint64_t left = entry.size;
        while (left > 0) {
            // The minimum is taken in 64 bits before narrowing. A member of 2.5 MiB is copied as
            // 1, 1 and 0.5 MiB; one of size 0 skips the loop and becomes an empty file.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!ReadAllAt(content.Get(), buffer.data(), n, offset)) {
                std::string what = "cannot read member: " + ErrnoText();
                member.Close();
                ::unlink(memberTemp.c_str());
                return failAndRemove(what, temp.string());
            }
            if (!WriteAll(member.Get(), buffer.data(), n)) return failMember("member write failed: " + ErrnoText());
            offset += n;
            left -= n;
        }
        if (!member.Close()) {
            std::string what = "member write failed on close: " + ErrnoText();
            ::unlink(memberTemp.c_str());
            return failAndRemove(what, path.string());
        }
        if (::rename(memberTemp.c_str(), path.c_str()) != 0) {
            std::string what = "cannot create member: " + ErrnoText();
            ::unlink(memberTemp.c_str());
            return failAndRemove(what, path.string());
        }
    }
    content.Close();
    ::unlink(temp.c_str());
    return true;
}

bool DeleteTree(const fs::path& folder) {
    fs::path canonicalFolder;
    FileDescriptor fd;
    dev_t device{};
    if (!OpenTreeRoot(folder, canonicalFolder, fd, device)) return false;
    if (IsMountRoot(canonicalFolder)) return false;
    // The result can be ignored, because rmdir below fails if anything was left.
    DeleteEntries(fd.Get(), device, 0);
    fd.Close();
    return ::rmdir(canonicalFolder.c_str()) == 0;
}

bool DeleteTreeContents(const fs::path& folder) {
    fs::path canonicalFolder;
    FileDescriptor fd;
    dev_t device{};
    if (!OpenTreeRoot(folder, canonicalFolder, fd, device)) return false;
    return DeleteEntries(fd.Get(), device, 0);
}

bool MoveWithoutOverwrite(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these codes lead to the fallback. Others, such as EEXIST for a name already taken, are
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system cannot rename without replacing (FAT cards on old kernels): claim the
    // name first with an exclusive create, then rename over our own empty placeholder.
    int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0) return false;
    ::close(claim);
    // On failure the placeholder is removed again, so no empty file is left under the new name.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}
