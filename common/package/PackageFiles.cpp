#include "PackageFiles.h"

#include "io/FileIo.h"
#include "platform/Folders.h"
#include "platform/VolumeService.h"

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t IO_CHUNK = 1 << 20;
constexpr int MAX_TREE_DEPTH = 256;

bool Fail(PackageError* error, std::string what, const fs::path& where) {
    if (error) {
        error->what = std::move(what);
        error->where = where.string();
    }
    return false;
}

std::string ErrnoText() { return std::strerror(errno); }

// Gives `zs` the next stretch of the stored stream in `fd`: the bytes read, 0 at the end of the
// file, -1 when the read failed (errno tells why; a signal does not end it).
ssize_t RefillInput(int fd, z_stream& zs, std::vector<std::uint8_t>& buffer, std::uint64_t& readSoFar) {
    ssize_t got;
    do {
        got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(readSoFar));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        readSoFar += static_cast<std::uint64_t>(got);
        zs.next_in = buffer.data();
        zs.avail_in = static_cast<uInt>(got);
    }
    return got;
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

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
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Deletes what lies under the open directory `dirFd`; entries on another device (mounts
// below the tree) are left alone. Returns true when every entry went.
bool DeleteEntries(int dirFd, dev_t device, int depth) {
    int walkFd = ::dup(dirFd);
    if (walkFd < 0) return false;
    DIR* dir = ::fdopendir(walkFd);
    if (!dir) {
        ::close(walkFd);
        return false;
    }
    bool all = true;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device || depth >= MAX_TREE_DEPTH) {
                all = false;
                continue;
            }
            FileDescriptor sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.Valid()) {
                all = false;
                continue;
            }
            if (!DeleteEntries(sub.Get(), device, depth + 1)) all = false;
            sub.Close();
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
    device = st.st_dev;
    return true;
}

}  // namespace

PackageLimits PackageLimitsFor(const fs::path& folder) {
    PackageLimits limits;
    if (const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(folder))
        limits.totalBytes = std::min(limits.totalBytes, volume->freeBytes);
    limits.memberBytes = std::min(limits.memberBytes, limits.totalBytes);
    return limits;
}

bool CheckPackageLimits(const fs::path& package, const PackageLimits& limits, std::uint64_t* declared,
                        PackageError* error) {
    FileDescriptor in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), package);
    return CheckPackageLimits(in.Get(), package, limits, declared, error);
}

bool CheckPackageLimits(int packageFd, const fs::path& package, const PackageLimits& limits, std::uint64_t* declared,
                        PackageError* error) {
    const FileDescriptorView in{packageFd};
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Fail(error, "zlib cannot start", package);
    // The header and the table pass by in a small window; only the count and the sizes are kept.
    std::vector<std::uint8_t> inBuf(64 << 10), outBuf(64 << 10);
    std::uint8_t header[CARD_PACKAGE_HEADER_SIZE];
    std::uint8_t sizeBytes[4];
    std::uint64_t at = 0, readSoFar = 0, tableEnd = CARD_PACKAGE_HEADER_SIZE, total = 0;
    std::string refusal;
    int rc = Z_OK;
    while (refusal.empty() && at < tableEnd && rc != Z_STREAM_END) {
        // A stream that cannot be read to its table's end is reported by the full inflate.
        if (zs.avail_in == 0 && RefillInput(in.Get(), zs, inBuf, readSoFar) <= 0) break;
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        const std::size_t produced = outBuf.size() - zs.avail_out;
        for (std::size_t i = 0; i < produced && at < tableEnd && refusal.empty(); ++i, ++at) {
            if (at < CARD_PACKAGE_HEADER_SIZE) {
                header[at] = outBuf[i];
                if (at + 1 < CARD_PACKAGE_HEADER_SIZE) continue;
                const std::int32_t count = static_cast<std::int32_t>(LittleEndian32(header + 8));
                if (count < 0) {  // the table check names it
                    total = limits.totalBytes;
                    at = tableEnd;
                    break;
                }
                tableEnd += std::uint64_t(count) * CARD_PACKAGE_ENTRY_SIZE;
                total = tableEnd;
                if (total > limits.totalBytes)
                    refusal = "the table of " + std::to_string(count) + " entries declares more than the bound of " +
                              std::to_string(limits.totalBytes) + " bytes in all";
                continue;
            }
            const std::uint64_t inRecord = (at - CARD_PACKAGE_HEADER_SIZE) % CARD_PACKAGE_ENTRY_SIZE;
            if (inRecord < CARD_PACKAGE_NAME_SIZE) continue;
            sizeBytes[inRecord - CARD_PACKAGE_NAME_SIZE] = outBuf[i];
            if (inRecord + 1 < CARD_PACKAGE_ENTRY_SIZE) continue;
            const std::uint32_t size = LittleEndian32(sizeBytes);
            total += size;
            const std::uint64_t entry = (at - CARD_PACKAGE_HEADER_SIZE) / CARD_PACKAGE_ENTRY_SIZE;
            if (size > limits.memberBytes)
                refusal = "entry " + std::to_string(entry) + " declares " + std::to_string(size) +
                          " bytes, more than the bound of " + std::to_string(limits.memberBytes) + " for one member";
            else if (total > limits.totalBytes)
                refusal = "the members up to entry " + std::to_string(entry) + " declare more than the bound of " +
                          std::to_string(limits.totalBytes) + " bytes in all";
        }
    }
    inflateEnd(&zs);
    if (!refusal.empty()) return Fail(error, refusal, package);
    // A stream that ends or breaks inside the table is reported by the full inflate and the
    // table check; until then only the total bound holds.
    if (declared) *declared = at >= tableEnd ? std::min(total, limits.totalBytes) : limits.totalBytes;
    return true;
}

bool UnzipFile(const fs::path& source, const fs::path& target, PackageError* error,
               const std::optional<PackageLimits>& limits) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), source);
    return UnzipFile(in.Get(), source, target, error, limits);
}

bool UnzipFile(int sourceFd, const fs::path& source, const fs::path& target, PackageError* error,
               const std::optional<PackageLimits>& limits) {
    const FileDescriptorView in{sourceFd};
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file", source);
    const std::uint64_t storedSize = static_cast<std::uint64_t>(st.st_size);
    if (storedSize > 0xFFFFFFFFu) return Fail(error, "stored file larger than 4 GiB", source);
    const std::uint64_t limit = (limits ? *limits : PackageLimitsFor(target.parent_path())).totalBytes;

    std::string tempName = target.string() + ".XXXXXX";
    std::vector<char> tempTemplate(tempName.begin(), tempName.end());
    tempTemplate.push_back('\0');
    FileDescriptor out(::mkostemp(tempTemplate.data(), O_CLOEXEC));
    if (!out.Valid()) return Fail(error, "cannot create: " + ErrnoText(), target);
    const fs::path tempPath(tempTemplate.data());
    auto failAndRemove = [&](std::string what, const fs::path& where) {
        out.Close();
        ::unlink(tempPath.c_str());
        return Fail(error, std::move(what), where);
    };
    ::fchmod(out.Get(), 0644);

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return failAndRemove("zlib cannot start", source);
    std::vector<std::uint8_t> inBuf(IO_CHUNK), outBuf(IO_CHUNK);
    std::uint64_t readSoFar = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            const ssize_t got = RefillInput(in.Get(), zs, inBuf, readSoFar);
            if (got < 0) {
                inflateEnd(&zs);
                return failAndRemove("read failed: " + ErrnoText(), source);
            }
            if (got == 0) {
                inflateEnd(&zs);
                return failAndRemove("stream ends early (truncated)", source);
            }
        }
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            std::string what = std::string("damaged stream: ") + (zs.msg ? zs.msg : "zlib error");
            inflateEnd(&zs);
            return failAndRemove(what, source);
        }
        const std::size_t produced = outBuf.size() - zs.avail_out;
        if (zs.total_out > limit) {
            inflateEnd(&zs);
            return failAndRemove("inflates to more than its bound of " + std::to_string(limit) + " bytes", source);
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
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        std::string what = "cannot create: " + ErrnoText();
        ::unlink(tempPath.c_str());
        return Fail(error, what, target);
    }
    return true;
}

bool ReadPackageThrough(const fs::path& package, const PackageLimits& limits, std::uint64_t* memberBytes,
                        PackageError* error) {
    FileDescriptor in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), package);
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file", package);
    std::uint64_t declared = 0;
    if (!CheckPackageLimits(in.Get(), package, limits, &declared, error)) return false;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Fail(error, "zlib cannot start", package);
    std::vector<std::uint8_t> inBuf(IO_CHUNK), outBuf(IO_CHUNK);
    // The header and each table record are gathered as they pass; the members' bytes are only
    // counted.
    std::uint8_t header[CARD_PACKAGE_HEADER_SIZE];
    std::uint8_t record[CARD_PACKAGE_ENTRY_SIZE];
    std::uint64_t at = 0, readSoFar = 0, tableEnd = CARD_PACKAGE_HEADER_SIZE, members = 0;
    std::string refusal;
    int rc = Z_OK;
    while (refusal.empty() && rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            const ssize_t got = RefillInput(in.Get(), zs, inBuf, readSoFar);
            if (got < 0) {
                refusal = "read failed: " + ErrnoText();
                break;
            }
            if (got == 0) {
                refusal = "stream ends early (truncated)";
                break;
            }
        }
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            refusal = std::string("damaged stream: ") + (zs.msg ? zs.msg : "zlib error");
            break;
        }
        if (zs.total_out > declared) {
            refusal = "inflates to more than its bound of " + std::to_string(declared) + " bytes";
            break;
        }
        const std::size_t produced = outBuf.size() - zs.avail_out;
        for (std::size_t i = 0; i < produced && at < tableEnd && refusal.empty(); ++i, ++at) {
            if (at < CARD_PACKAGE_HEADER_SIZE) {
                header[at] = outBuf[i];
                if (at + 1 < CARD_PACKAGE_HEADER_SIZE) continue;
                const std::int32_t count = static_cast<std::int32_t>(LittleEndian32(header + 8));
                if (count < 0) refusal = "negative entry count " + std::to_string(count);
                tableEnd += std::uint64_t(count > 0 ? count : 0) * CARD_PACKAGE_ENTRY_SIZE;
                continue;
            }
            const std::uint64_t inRecord = (at - CARD_PACKAGE_HEADER_SIZE) % CARD_PACKAGE_ENTRY_SIZE;
            record[inRecord] = outBuf[i];
            if (inRecord + 1 < CARD_PACKAGE_ENTRY_SIZE) continue;
            const std::uint64_t entry = (at - CARD_PACKAGE_HEADER_SIZE) / CARD_PACKAGE_ENTRY_SIZE;
            const void* nul = std::memchr(record, 0, CARD_PACKAGE_NAME_SIZE);
            if (!nul) {
                refusal = "unterminated name in entry " + std::to_string(entry);
                break;
            }
            const std::string name(reinterpret_cast<const char*>(record),
                                   static_cast<const std::uint8_t*>(nul) - record);
            std::string relative, why;
            if (!CardPackage::CheckMemberName(name, relative, &why)) refusal = why + ": \"" + name + "\"";
            members += LittleEndian32(record + CARD_PACKAGE_NAME_SIZE);
        }
    }
    const std::uint64_t content = zs.total_out;
    inflateEnd(&zs);
    if (refusal.empty() && content < CARD_PACKAGE_HEADER_SIZE) refusal = "package shorter than its header";
    if (refusal.empty() && tableEnd > content) refusal = "the entry count runs past the end of the package";
    if (refusal.empty() && members > content - tableEnd) refusal = "member sizes run past the end of the package";
    if (!refusal.empty()) return Fail(error, refusal, package);
    if (memberBytes) *memberBytes = members;
    return true;
}

bool ExtractPackage(const fs::path& package, const fs::path& folder, PackageError* error,
                    const std::optional<PackageLimits>& limits) {
    FileDescriptor in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), package);
    return ExtractPackage(in.Get(), package, package.string() + ".TMP", folder, error, limits);
}

bool ExtractPackage(int packageFd, const fs::path& package, const fs::path& temp, const fs::path& folder,
                    PackageError* error, const std::optional<PackageLimits>& limits) {
    // A table declaring more than the bounds is refused before anything is written, and the
    // stream may not inflate past the length its table declares.
    std::uint64_t declared = 0;
    if (!CheckPackageLimits(packageFd, package, limits ? *limits : PackageLimitsFor(folder), &declared, error))
        return false;
    if (!UnzipFile(packageFd, package, temp, error, PackageLimits{declared, declared})) return false;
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
    PackageError tableError;
    if (!table.ReadTable(content.Get(), static_cast<std::uint64_t>(st.st_size), package.string(), &tableError))
        return failAndRemove(tableError.what, tableError.where);

    std::error_code ec;
    const fs::path target = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(target)) return failAndRemove("target folder missing", folder.string());

    std::vector<std::uint8_t> buffer(IO_CHUNK);
    std::uint64_t offset = table.DataOffset();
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
    DeleteEntries(fd.Get(), device, 0);
    fd.Close();
    return ::rmdir(canonicalFolder.c_str()) == 0;
}

std::optional<FolderIdentity> IdentityOf(const fs::path& folder) {
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool DeleteTreeContents(const fs::path& folder, const std::optional<FolderIdentity>& expected) {
    fs::path canonicalFolder;
    FileDescriptor fd;
    dev_t device{};
    if (!OpenTreeRoot(folder, canonicalFolder, fd, device)) return false;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || opened.st_dev != device) return false;
    if (expected && !(FolderIdentity{static_cast<std::uint64_t>(opened.st_dev),
                                     static_cast<std::uint64_t>(opened.st_ino)} == *expected))
        return false;
    return DeleteEntries(fd.Get(), device, 0);
}

bool MoveWithoutOverwrite(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system cannot rename without replacing (FAT cards on old kernels): claim the
    // name first with an exclusive create, then rename over our own empty placeholder.
    int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0) return false;
    ::close(claim);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}
