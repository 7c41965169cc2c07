/*
 * Unpacks zlib-compressed files and packages into folders, and deletes or moves folders and files
 * under strict conditions. A package is inflated as a stream: ReadTable checks the header and
 * table, then ReadMember passes on each member's bytes in table order, so the calls must follow
 * that order on one InflatedStream. ExtractPackage does this twice, first to check and then to
 * write. New files are written under a temporary name beside their place and renamed when
 * complete. The deleting functions share DeleteEntries, which works from an open directory, while
 * their entry points decide which folders are refused.
 */
#include "PackageFiles.h"

#include "io/FileIo.h"
#include "platform/Folders.h"
#include "platform/VolumeService.h"

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Used for the input and output buffers alike; one chunk fits easily in zlib's 32-bit avail_in and
// avail_out.
constexpr std::size_t IO_CHUNK = 1 << 20;
// Bounds the recursion of DeleteEntries, where each level below the top keeps one more directory
// open. A folder met at this depth is left in place and the walk reports failure.
constexpr int MAX_TREE_DEPTH = 256;

// Returns false so that a caller can fill the error and return in one statement; error may be
// null.
bool Fail(PackageError* error, std::string what, const fs::path& where) {
    if (error) {
        error->what = std::move(what);
        error->where = where.string();
    }
    return false;
}

// Describes errno as it stands at the moment of the call, so a call made in between can change the
// text.
std::string ErrnoText() { return std::strerror(errno); }

// Gives `zs` the next stretch of the stored stream in `fd`: the bytes read, 0 at the end of the
// file, -1 when the read failed (errno tells why; a signal does not end it).
ssize_t RefillInput(int fd, z_stream& zs, std::vector<std::uint8_t>& buffer, std::uint64_t& readSoFar) {
    ssize_t got;
    do {
        // The offset is passed explicitly and the descriptor's own position is neither used nor
        // moved. That lets ExtractPackage read the same descriptor twice, each stream starting at
        // byte 0.
        got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(readSoFar));
    } while (got < 0 && errno == EINTR);
    // At the end of the file or on an error zs is left as it was, and the caller decides what that
    // means.
    if (got > 0) {
        readSoFar += static_cast<std::uint64_t>(got);
        zs.next_in = buffer.data();
        zs.avail_in = static_cast<uInt>(got);
    }
    return got;
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int. Bytes 08 01 00 00 give 264.
std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Owns one descriptor, with -1 standing for none. It cannot be copied, since two owners would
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
        // Cleared before closing, so that the destructor does not close the number again, even
        // when the close fails. Closing an empty holder counts as success.
        m_fd = -1;
        return fd < 0 || CloseFile(fd);
    }

private:
    int m_fd;
};

// An open file that the caller owns and closes.
struct FileDescriptorView {
    // Has no destructor, so leaving the scope does not close the caller's descriptor.
    int fd;
    int Get() const { return fd; }
};

// The inflated content of a package open as `fd`, read straight on from its start.
class InflatedStream {
public:
    // m_zs is zeroed by its member initializer before this body runs, which selects zlib's default
    // allocators and an empty input. A constructor cannot return a failure, so m_started keeps it:
    // Read then reports it and the destructor skips inflateEnd.
    explicit InflatedStream(int fd) : m_fd(fd), m_in(IO_CHUNK) { m_started = inflateInit(&m_zs) == Z_OK; }
    ~InflatedStream() {
        if (m_started) inflateEnd(&m_zs);
    }
    InflatedStream(const InflatedStream&) = delete;
    InflatedStream& operator=(const InflatedStream&) = delete;

    enum class Got { All, Ended, Failed };
    // Fills `out` with the next `count` bytes: All, or Ended when the content ends before them,
    // or Failed with `why` (a damaged or truncated stream, a failed read).
    Got Read(std::uint8_t* out, std::size_t count, std::string& why) {
        if (!m_started) {
            why = "zlib cannot start";
            return Got::Failed;
        }
        // Input left over from the previous call stays in m_zs, so successive calls return
        // successive bytes. The count must fit 32 bits; the callers here ask for at most one
        // buffer.
        m_zs.next_out = out;
        m_zs.avail_out = static_cast<uInt>(count);
        // m_ended stays set once the stream has ended, so a later call for more bytes returns
        // Ended without touching the file.
        while (m_zs.avail_out > 0 && !m_ended) {
            if (m_zs.avail_in == 0) {
                const ssize_t got = RefillInput(m_fd, m_zs, m_in, m_readSoFar);
                if (got < 0) {
                    why = "read failed: " + ErrnoText();
                    return Got::Failed;
                }
                // The file is used up but zlib has not seen the end of its stream.
                if (got == 0) {
                    why = "stream ends early (truncated)";
                    return Got::Failed;
                }
            }
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            // Z_BUF_ERROR means that no progress was possible this round and is not fatal: the
            // loop goes on and refills the input if it is empty.
            if (rc == Z_STREAM_END)
                m_ended = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                why = std::string("damaged stream: ") + (m_zs.msg ? m_zs.msg : "zlib error");
                return Got::Failed;
            }
        }
        // A request filled by the very last bytes is still All; Ended means that out was filled in
        // part or not at all.
        return m_zs.avail_out == 0 ? Got::All : Got::Ended;
    }
    // True when the content ends here; otherwise `why` says that it inflates past `declared`.
    bool EndsHere(std::uint64_t declared, std::string& why) {
        // Asking for one more byte also drives zlib through the end of its stream. After exactly
        // the declared bytes were read, the closing checksum may not have been processed yet, and
        // a damaged one shows up here as Failed.
        std::uint8_t extra;
        switch (Read(&extra, 1, why)) {
        case Got::Ended: return true;
        case Got::Failed: return false;
        case Got::All: break;
        }
        why = "inflates to more than its bound of " + std::to_string(declared) + " bytes";
        return false;
    }
    // total_out is taken before the extra byte is read, so the text names the bytes delivered so
    // far.
    bool EndsHere(std::string& why) { return EndsHere(m_zs.total_out, why); }

private:
    int m_fd;
    std::vector<std::uint8_t> m_in;
    z_stream m_zs{};
    std::uint64_t m_readSoFar = 0;
    bool m_started = false;
    bool m_ended = false;
};

// Reads the header and the table and checks them, before any member's bytes: the count, the
// sizes the table declares against `limits` (the table's own size first, so that a huge count
// is refused before its table is inflated), the names.
bool ReadTable(InflatedStream& stream, const PackageLimits& limits, std::vector<CardPackageEntry>& entries,
               std::string& why) {
    std::uint8_t header[CARD_PACKAGE_HEADER_SIZE];
    switch (stream.Read(header, sizeof header, why)) {
    case InflatedStream::Got::Failed: return false;
    case InflatedStream::Got::Ended: why = "package shorter than its header"; return false;
    case InflatedStream::Got::All: break;
    }
    // The count follows the 8-byte header value. Read as signed, FF FF FF FF is -1 and is refused
    // below.
    const std::int32_t count = static_cast<std::int32_t>(LittleEndian32(header + 8));
    if (count < 0) {
        why = "negative entry count " + std::to_string(count);
        return false;
    }
    // 64-bit arithmetic holds even the largest count: 2147483647 entries give 566935682820 bytes.
    const std::uint64_t tableEnd = CARD_PACKAGE_HEADER_SIZE + std::uint64_t(count) * CARD_PACKAGE_ENTRY_SIZE;
    if (tableEnd > limits.totalBytes) {
        why = "the table of " + std::to_string(count) + " entries declares more than the bound of " +
              std::to_string(limits.totalBytes) + " bytes in all";
        return false;
    }
    // The sum starts with the header and table, so totalBytes bounds everything the package may
    // inflate to. With a bound of 1000 and two entries it starts at 540; a first member of 400
    // makes 940, and a second of 100 makes 1040 and is refused.
    std::uint64_t total = tableEnd;
    entries.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t record[CARD_PACKAGE_ENTRY_SIZE];
        switch (stream.Read(record, sizeof record, why)) {
        case InflatedStream::Got::Failed: return false;
        // The inflated length is not known in advance, so a count that is too high shows up as the
        // content ending inside the table.
        case InflatedStream::Got::Ended: why = "the entry count runs past the end of the package"; return false;
        case InflatedStream::Got::All: break;
        }
        const void* nul = std::memchr(record, 0, CARD_PACKAGE_NAME_SIZE);
        if (!nul) {
            why = "unterminated name in entry " + std::to_string(i);
            return false;
        }
        CardPackageEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(record), static_cast<const std::uint8_t*>(nul) - record);
        entry.size = LittleEndian32(record + CARD_PACKAGE_NAME_SIZE);
        // The normalized name is dropped here, as entries keep the stored bytes; PlaceOf derives
        // it again when it is needed.
        std::string relative, nameWhy;
        if (!CardPackage::CheckMemberName(entry.name, relative, &nameWhy)) {
            why = nameWhy + ": \"" + entry.name + "\"";
            return false;
        }
        total += entry.size;
        if (entry.size > limits.memberBytes) {
            why = "entry " + std::to_string(i) + " declares " + std::to_string(entry.size) +
                  " bytes, more than the bound of " + std::to_string(limits.memberBytes) + " for one member";
            return false;
        }
        if (total > limits.totalBytes) {
            why = "the members up to entry " + std::to_string(i) + " declare more than the bound of " +
                  std::to_string(limits.totalBytes) + " bytes in all";
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

// Reads the next member's bytes, handing them to `sink` in chunks (none: they are dropped).
bool ReadMember(InflatedStream& stream, const CardPackageEntry& entry, std::vector<std::uint8_t>& buffer,
                const std::function<bool(const std::uint8_t*, std::size_t)>& sink, std::string& why) {
    // A member of 2.5 MiB passes through a 1 MiB buffer as 1, 1 and 0.5 MiB. For an empty member
    // the loop does not run and sink is not called.
    std::uint64_t left = entry.size;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        switch (stream.Read(buffer.data(), n, why)) {
        case InflatedStream::Got::Failed: return false;
        case InflatedStream::Got::Ended: why = "member sizes run past the end of the package"; return false;
        case InflatedStream::Got::All: break;
        }
        // A refusal by sink leaves why untouched, so a caller with a sink has to record its own
        // reason.
        if (sink && !sink(buffer.data(), n)) return false;
        left -= n;
    }
    return true;
}

// Where a member goes: its folder below the target, reached beneath it following no link and
// entering no other file system (not valid when it cannot be), its own name, and its path for
// texts. The name was checked by the read-through.
struct MemberPlace {
    // Held by pointer because FileDescriptor can be neither copied nor moved, while a MemberPlace
    // is returned by value. PlaceOf always sets the pointer; whether the folder was reached is
    // told by Valid().
    std::unique_ptr<FileDescriptor> parent;
    std::string name;
    fs::path path;
};
// Splits at the last slash: "a/b/c.bin" opens "a/b" below the target and keeps "c.bin" as the
// name, while "c.bin" alone has the target itself as its parent.
MemberPlace PlaceOf(const CardPackageEntry& entry, int folderFd, const fs::path& folder) {
    std::string relative;
    // Called for the normalized path; the result is not looked at because ReadTable has already
    // refused names that fail.
    CardPackage::CheckMemberName(entry.name, relative, nullptr);
    MemberPlace place;
    place.path = folder / relative;
    const std::size_t slash = relative.rfind('/');
    place.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // A duplicate of the target's descriptor lets the place own and close its parent in both cases
    // while the caller's descriptor stays open.
    place.parent = std::make_unique<FileDescriptor>(
        slash == std::string::npos ? ::dup(folderFd)
                                   : OpenBeneath(folderFd, relative.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY));
    return place;
}

// A new, empty file of a name of its own in the folder open as `folderFd`.
int CreateMemberFile(int folderFd, std::string& name) {
    // The serial is shared by all threads of the process, so together with the process id
    // concurrent calls get different names.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".vistrel-member-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
        const int fd = OpenBeneath(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // O_EXCL makes a name that already exists fail with EEXIST, and the next serial is tried,
        // up to 100 times. Another error ends the search at once, with errno left for the caller's
        // text.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The limits for unpacking into the folder open as `folderFd`: the defaults, the total lowered
// to the free space of its file system.
PackageLimits LimitsForFolder(int folderFd) {
    PackageLimits limits;
    struct statvfs vfs {};
    // When the file system cannot be queried the defaults stand.
    if (::fstatvfs(folderFd, &vfs) == 0)
        limits.totalBytes = std::min(limits.totalBytes, std::uint64_t(vfs.f_bfree) * vfs.f_frsize);
    // One member can never be allowed more than the total.
    limits.memberBytes = std::min(limits.memberBytes, limits.totalBytes);
    return limits;
}

// Both paths are compared in resolved form, so a symbolic link on the way to the program does not
// hide that it lies below the folder. The caller passes its folder already resolved.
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
    // A mounted file system has another device number than the folder above it. The root folder is
    // its own parent, so there the inode numbers match instead.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Deletes what lies under the open directory `dirFd`; entries on another device (mounts
// below the tree) are left alone. Returns true when every entry went.
bool DeleteEntries(int dirFd, dev_t device, int depth, std::uint64_t* deleted = nullptr) {
    // closedir closes the descriptor that the DIR was made from, so the walk gets a duplicate and
    // dirFd stays usable for the calls below.
    int walkFd = ::dup(dirFd);
    if (walkFd < 0) return false;
    DIR* dir = ::fdopendir(walkFd);
    if (!dir) {
        ::close(walkFd);
        return false;
    }
    bool all = true;
    // Names are collected before anything is deleted, because it is unspecified how readdir treats
    // a directory that changes while it is read.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    for (const std::string& name : names) {
        struct stat st {};
        // Links are not followed: a symbolic link to a folder is no directory here, so the link
        // itself is unlinked and its target stays. An entry that fails is noted and the walk goes
        // on with the rest.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device || depth >= MAX_TREE_DEPTH) {
                all = false;
                continue;
            }
            // Entered only below this file system: a bind mount of the same one is not entered.
            FileDescriptor sub(OpenBeneath(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY));
            if (!sub.Valid()) {
                all = false;
                continue;
            }
            if (!DeleteEntries(sub.Get(), device, depth + 1, deleted)) all = false;
            sub.Close();
            // Fails when something was left inside, so a skipped mount also keeps the folders
            // above it. deleted counts removed files and folders: a folder holding two files adds
            // 3.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
                all = false;
            else if (deleted)
                ++*deleted;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            all = false;
        } else if (deleted) {
            ++*deleted;
        }
    }
    return all;
}

// Opens `folder` for the walk after the checks both entry points share.
bool OpenTreeRoot(const fs::path& folder, fs::path& canonicalFolder, FileDescriptor& fd, dev_t& device) {
    if (folder.empty()) return false;
    struct stat st {};
    // Tests the path as given, before links are resolved; afterwards a link to a folder could no
    // longer be told from the folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;  // missing, not a folder, or a symbolic link
    std::error_code ec;
    canonicalFolder = fs::canonical(folder, ec);
    if (ec || canonicalFolder == canonicalFolder.root_path()) return false;
    if (HoldsProgramFolder(canonicalFolder)) return false;
    // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the path was
    // resolved.
    fd.Reset(::open(canonicalFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return false;
    // The device seen by lstat, not by the opened descriptor; DeleteTreeContents compares the two.
    device = st.st_dev;
    return true;
}

}  // namespace

// Like LimitsForFolder, but for a path: the free space comes from the volume service, and the
// defaults stay when it finds no volume.
PackageLimits PackageLimitsFor(const fs::path& folder) {
    PackageLimits limits;
    if (const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(folder))
        limits.totalBytes = std::min(limits.totalBytes, volume->freeBytes);
    limits.memberBytes = std::min(limits.memberBytes, limits.totalBytes);
    return limits;
}

bool UnzipFile(const fs::path& source, const fs::path& target, PackageError* error,
               const std::optional<PackageLimits>& limits) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(error, "cannot open: " + ErrnoText(), source);
    return UnzipFile(in.Get(), source, target, error, limits);
}

bool UnzipFile(int sourceFd, const fs::path& source, const fs::path& target, PackageError* error,
               const std::optional<PackageLimits>& limits) {
    // A view rather than an owner, as the caller closes sourceFd.
    const FileDescriptorView in{sourceFd};
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file", source);
    const std::uint64_t storedSize = static_cast<std::uint64_t>(st.st_size);
    if (storedSize > 0xFFFFFFFFu) return Fail(error, "stored file larger than 4 GiB", source);
    // A single stream has no members, so totalBytes alone applies. Without limits from the caller
    // the free space at the target's folder sets the bound.
    const std::uint64_t limit = (limits ? *limits : PackageLimitsFor(target.parent_path())).totalBytes;

    // The temporary file lies in the target's own folder so that the final rename stays on one
    // file system. Until that rename an existing target is untouched.
    std::string tempName = target.string() + ".XXXXXX";
    // mkostemp replaces the X characters in place and needs a writable, NUL-terminated buffer;
    // tempPath is therefore read from it after the call.
    std::vector<char> tempTemplate(tempName.begin(), tempName.end());
    tempTemplate.push_back('\0');
    FileDescriptor out(::mkostemp(tempTemplate.data(), O_CLOEXEC));
    if (!out.Valid()) return Fail(error, "cannot create: " + ErrnoText(), target);
    const fs::path tempPath(tempTemplate.data());
    // For failures while the temporary file is open. A text built from errno is complete before
    // this body runs, so closing and unlinking cannot alter it.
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
        // Each round starts with an empty output buffer, so what was produced is the buffer size
        // minus avail_out: with 1000 bytes left unused, 1047576 were filled.
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            std::string what = std::string("damaged stream: ") + (zs.msg ? zs.msg : "zlib error");
            inflateEnd(&zs);
            return failAndRemove(what, source);
        }
        const std::size_t produced = outBuf.size() - zs.avail_out;
        // Tested before the write, so the bytes beyond the bound never reach the file. total_out
        // counts the whole stream including this round.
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
    // Closed before the rename, so that a late write error is found while the old target still
    // exists.
    if (!out.Close()) {
        ::unlink(tempPath.c_str());
        return Fail(error, "write failed on close: " + ErrnoText(), target);
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        // The text is taken before unlink, which could change errno.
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
    std::vector<CardPackageEntry> entries;
    if (!ReadPackageThrough(in.Get(), package, limits, &entries, error)) return false;
    if (memberBytes) {
        *memberBytes = 0;
        // Sums the members alone, without the header and table that the limits also count.
        for (const CardPackageEntry& entry : entries) *memberBytes += entry.size;
    }
    return true;
}

bool ReadPackageThrough(int packageFd, const fs::path& package, const PackageLimits& limits,
                        std::vector<CardPackageEntry>* entries, PackageError* error) {
    struct stat st {};
    if (::fstat(packageFd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file", package);
    InflatedStream stream(packageFd);
    std::vector<CardPackageEntry> table;
    std::string why;
    if (!ReadTable(stream, limits, table, why)) return Fail(error, why, package);
    std::vector<std::uint8_t> buffer(IO_CHUNK);
    // Without a sink the bytes are inflated and dropped, which still finds damage and members that
    // end too early.
    for (const CardPackageEntry& entry : table)
        if (!ReadMember(stream, entry, buffer, {}, why)) return Fail(error, why, package);
    if (!stream.EndsHere(why)) return Fail(error, why, package);
    // Handed over after the last check, so a refused package leaves the caller's list unchanged.
    if (entries) *entries = std::move(table);
    return true;
}

bool ExtractPackage(int packageFd, const fs::path& package, int folderFd, const fs::path& folder, PackageError* error,
                    const std::optional<PackageLimits>& limits) {
    // Read through first, writing nothing: a package that is damaged, lies in its table or
    // inflates past what it declares is refused before the first member is written.
    std::vector<CardPackageEntry> table;
    if (!ReadPackageThrough(packageFd, package, limits ? *limits : LimitsForFolder(folderFd), &table, error))
        return false;
    // Every member's place: its folder lies below the target and is reached there; nothing but
    // a file (never a link, a folder or a mount) is in the way.
    for (const CardPackageEntry& entry : table) {
        const MemberPlace place = PlaceOf(entry, folderFd, folder);
        const fs::path& path = place.path;
        const FileDescriptor& parent = *place.parent;
        if (!parent.Valid()) return Fail(error, "member folder missing or outside the target", path);
        struct stat existing {};
        // An existing regular file is accepted and will be replaced by the rename. When nothing is
        // found under the name there is nothing to refuse.
        if (::fstatat(parent.Get(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(existing.st_mode))
            return Fail(error,
                        S_ISLNK(existing.st_mode) ? "member would replace a symbolic link"
                                                  : "member would replace something that is not a file",
                        path);
    }

    // Then inflated once more, each member streamed into a new file beside its place and renamed
    // there when whole: nothing of the package is kept anywhere as a temporary copy.
    InflatedStream stream(packageFd);
    std::vector<CardPackageEntry> again;
    std::string why;
    // The limits were applied in the first pass. This table has to equal that one, so no second
    // bound is needed.
    if (!ReadTable(stream, PackageLimits{UINT64_MAX, UINT64_MAX}, again, why)) return Fail(error, why, package);
    if (again != table) return Fail(error, "the package changed while it was unpacked", package);
    std::vector<std::uint8_t> buffer(IO_CHUNK);
    for (const CardPackageEntry& entry : table) {
        // The first loop closed its descriptors, so each folder is reached and checked anew just
        // before it is written to.
        const MemberPlace place = PlaceOf(entry, folderFd, folder);
        const fs::path& path = place.path;
        const FileDescriptor& parent = *place.parent;
        if (!parent.Valid()) return Fail(error, "member folder missing or outside the target", path);
        std::string temp;
        FileDescriptor member(CreateMemberFile(parent.Get(), temp));
        if (!member.Valid()) return Fail(error, "cannot create member: " + ErrnoText(), path);
        // Removes the temporary file of the current member. Members renamed before the failure
        // stay in place.
        auto failMember = [&](std::string what, const fs::path& where) {
            member.Close();
            ::unlinkat(parent.Get(), temp.c_str(), 0);
            return Fail(error, std::move(what), where);
        };
        // Keeps a failed write apart from a failed read, since ReadMember returns false for both.
        // It is tested first, and the error then names the member instead of the package.
        std::string writeFailure;
        const bool read = ReadMember(
            stream, entry, buffer,
            [&](const std::uint8_t* data, std::size_t n) {
                if (WriteAll(member.Get(), data, n)) return true;
                writeFailure = "member write failed: " + ErrnoText();
                return false;
            },
            why);
        if (!writeFailure.empty()) return failMember(writeFailure, path);
        if (!read) return failMember(why, package);
        // The member gets its final name after a successful close, so a late write error leaves an
        // existing file of that name as it was.
        if (!member.Close()) {
            const std::string what = "member write failed on close: " + ErrnoText();
            ::unlinkat(parent.Get(), temp.c_str(), 0);
            return Fail(error, what, path);
        }
        // Both names are relative to the same open folder, so the rename cannot land elsewhere if
        // the path changes meanwhile. It replaces an existing file in one step.
        if (::renameat(parent.Get(), temp.c_str(), parent.Get(), place.name.c_str()) != 0) {
            const std::string what = "cannot create member: " + ErrnoText();
            ::unlinkat(parent.Get(), temp.c_str(), 0);
            return Fail(error, what, path);
        }
    }
    return true;
}

bool DeleteTree(const fs::path& folder) {
    fs::path canonicalFolder;
    FileDescriptor fd;
    dev_t device{};
    if (!OpenTreeRoot(folder, canonicalFolder, fd, device)) return false;
    // A mount point cannot be removed by rmdir, so its contents are not touched either.
    // DeleteTreeContents has no such test and can empty one.
    if (IsMountRoot(canonicalFolder)) return false;
    // The result is not needed: rmdir below fails if anything was left behind.
    DeleteEntries(fd.Get(), device, 0);
    fd.Close();
    return ::rmdir(canonicalFolder.c_str()) == 0;
}

// Device and inode together tell whether two lookups reach the same folder, whatever their paths.
// A symbolic link has no identity here, as lstat does not follow it.
std::optional<FolderIdentity> IdentityOf(const fs::path& folder) {
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FolderIdentity> IdentityOf(int folderFd) {
    struct stat st {};
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool DeleteTreeContents(const fs::path& folder, const std::optional<FolderIdentity>& expected) {
    fs::path canonicalFolder;
    FileDescriptor fd;
    dev_t device{};
    if (!OpenTreeRoot(folder, canonicalFolder, fd, device)) return false;
    struct stat opened {};
    // The folder was looked up by path and opened later; a different device means that something
    // else was mounted there in between.
    if (::fstat(fd.Get(), &opened) != 0 || opened.st_dev != device) return false;
    // Without an expected identity this test is skipped. With one, the folder actually opened has
    // to match it.
    if (expected && IdentityOf(fd.Get()) != expected) return false;
    return DeleteEntries(fd.Get(), device, 0);
}

bool WipeFolder(int folderFd, std::uint64_t* deleted) {
    const std::optional<FolderIdentity> folder = IdentityOf(folderFd);
    if (!folder) return false;
    // The explicit path selects the overload that looks up a name rather than a descriptor.
    if (IdentityOf(fs::path("/")) == folder) return false;
    // The program's folder and every folder above it: none may be wiped.
    const std::string program = platform::ProgramFolder();
    if (program.empty()) return false;
    std::error_code ec;
    // Only a descriptor is known for the folder, so identities are compared instead of paths. For
    // a program in /opt/app the steps are /opt/app, /opt and /.
    for (fs::path p = fs::canonical(program, ec); !ec && !p.empty(); p = p.parent_path()) {
        if (IdentityOf(p) == folder) return false;
        // The parent of the root path is the root path itself, so without this break the loop
        // would not end.
        if (p == p.root_path()) break;
    }
    // Reached when the program's folder could not be resolved: the loop was skipped and nothing
    // was compared, so the wipe is refused.
    if (ec) return false;
    // deleted is only ever incremented, so the caller sets its starting value. The folder itself
    // stays and is not counted.
    return DeleteEntries(folderFd, static_cast<dev_t>(folder->device), 0, deleted);
}

bool MoveWithoutOverwrite(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These codes mean that the flag is not supported. Others, such as EEXIST for a name already
    // taken, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system cannot rename without replacing (FAT cards on old kernels): claim the
    // name first with an exclusive create, then rename over our own empty placeholder.
    int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0) return false;
    ::close(claim);
    // The placeholder is a regular file, which a folder cannot replace, so this way moves files
    // but not folders. On failure the placeholder is removed again.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}
