#include "InstallUpdate.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "UpdaterFiles.h"
#include "package/PackageFiles.h"
#include "profile/ProfileFile.h"
#include "updatecommon/UpdateRecord.h"

namespace vistrel {

namespace fs = std::filesystem;

bool RenameReplace(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

namespace {

// The size and SHA-256 (lower-case hex) of a file's bytes.
struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Digest&) const = default;
};

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The digest of what `fd` reads from its position to its end; nullopt when a read fails.
std::optional<Digest> DigestOf(int fd) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    Digest digest;
    unsigned char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(got));
        digest.size += static_cast<std::uint64_t>(got);
    }
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, hash);
    digest.sha256 = Hex(hash, sizeof hash);
    return digest;
}

// The digest of the regular file `path` (never through a link, never waiting on a pipe);
// nullopt for anything else.
std::optional<Digest> DigestOfFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Digest> digest;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) digest = DigestOf(fd);
    ::close(fd);
    return digest;
}

// Copies `from` to the new file `to` with `mode`, flushed to the disk; `*copied` is the digest of
// the bytes written.
bool CopyBeside(const fs::path& from, const fs::path& to, mode_t mode, Digest* copied, std::string* why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        *why = from.string() + ": " + std::strerror(errno);
        return false;
    }
    ::unlink(to.c_str());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        *why = to.string() + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    copied->size = 0;
    unsigned char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(got));
        copied->size += static_cast<std::uint64_t>(got);
        ssize_t done = 0;
        while (done < got) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, hash);
    copied->sha256 = Hex(hash, sizeof hash);
    ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (!ok) {
        *why = to.string() + ": " + std::strerror(errno ? errno : EIO);
        ::unlink(to.c_str());
    }
    return ok;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The mode of a file installed as `name` over `target`: that of the regular file it replaces
// (through a symbolic link only to a file inside the program folder), else the default; never
// writable by group or others, and nothing beyond read, write and execute bits.
mode_t InstalledMode(const fs::path& programFolder, const fs::path& target, const std::string& name) {
    const mode_t fallback = name == kMainProgramName ? 0755 : 0644;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return fallback;
    if (S_ISLNK(st.st_mode)) {
        std::error_code pointedError, folderError;
        const fs::path pointed = fs::canonical(target, pointedError);
        const fs::path folder = fs::canonical(programFolder, folderError);
        if (pointedError || folderError || !IsInside(pointed, folder) || ::stat(pointed.c_str(), &st) != 0)
            return fallback;
    }
    if (!S_ISREG(st.st_mode)) return fallback;
    return st.st_mode & 0755;
}

struct Replacement {
    fs::path target;
    fs::path backup;  // empty when there was no file before
};

// Puts every replaced file back as it was, last first.
void RollBack(const std::vector<Replacement>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->backup.empty())
            ::unlink(it->target.c_str());
        else
            ::rename(it->backup.c_str(), it->target.c_str());
    }
}

fs::path NewName(const fs::path& folder, const std::string& name) { return folder / ("." + name + ".new"); }
fs::path OldName(const fs::path& folder, const std::string& name) { return folder / ("." + name + ".old"); }

// Makes the folder's renames and removals so far survive a power cut.
bool SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The first line of a record; records of the first format (no sizes and hashes) begin with the
// line without " 2".
constexpr const char* kRecordFirstLine = "VistrelUpdate install record 2";
constexpr const char* kRecordFirstLineOld = "VistrelUpdate install record";
constexpr const char* kRecordMark = "DONE";
constexpr std::size_t kRecordMaxBytes = 4096;

struct RecordEntry {
    std::string name;
    bool hadOld = false;          // false: the update adds the file
    std::optional<Digest> fresh;  // the new file; none in a record of the first format
};

struct InstallRecord {
    std::string version;
    std::vector<RecordEntry> files;
    bool marked = false;
};

// Writes the record whole or not at all: beside, synced, renamed, the folder synced.
bool WriteRecord(const fs::path& folder, const InstallRecord& record, std::string* why) {
    std::string text = std::string(kRecordFirstLine) + "\nVERSION=" + record.version + "\n";
    for (const RecordEntry& entry : record.files)
        text += "FILE=" + entry.name + (entry.hadOld ? " old " : " added ") + std::to_string(entry.fresh->size) + " " +
                entry.fresh->sha256 + "\n";
    if (record.marked) text += std::string(kRecordMark) + "\n";
    const fs::path target = folder / kInstallRecordName;
    const fs::path beside = NewName(folder, std::string(kInstallRecordName).substr(1));
    ::unlink(beside.c_str());
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<std::size_t>(w);
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(beside.c_str(), target.c_str()) == 0 && SyncFolder(folder);
    if (!ok) {
        *why = target.string() + ": " + std::strerror(errno ? errno : EIO);
        ::unlink(beside.c_str());
    }
    return ok;
}

bool IsInstalledName(const std::string& name) {
    for (const char* known : kInstalledFiles)
        if (name == known) return true;
    return false;
}

// What a file that is not a regular one is, for the box that names it.
std::string KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

// "<size> <sha256>" as WriteRecord writes it.
std::optional<Digest> ParseDigest(const std::string& text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos || blank == 0 || text.size() - blank - 1 != 2 * crypto_hash_sha256_BYTES)
        return std::nullopt;
    Digest digest;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + blank, digest.size);
    if (ec != std::errc() || end != text.data() + blank) return std::nullopt;
    digest.sha256 = text.substr(blank + 1);
    for (char c : digest.sha256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return digest;
}

enum class RecordRead { None, Read, Refused };

// Reads the record as untrusted input: only a regular file of at most kRecordMaxBytes, opened
// without following a link and without waiting on a pipe, written as WriteRecord writes (only
// names of installed files, each once, and a plain version). Refused: *why says what it is.
RecordRead ReadRecord(const fs::path& file, InstallRecord* record, std::string* why) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return RecordRead::None;
        *why = std::strerror(errno);
        return RecordRead::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = KindOf(st) + ", not a record of an install";
        return RecordRead::Refused;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kRecordMaxBytes) {
        *why = "larger than " + std::to_string(kRecordMaxBytes) + " bytes, not a record of an install";
        return RecordRead::Refused;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        *why = fd < 0 ? std::strerror(errno) : "it changed while it was opened";
        if (fd >= 0) ::close(fd);
        return RecordRead::Refused;
    }
    std::string text(kRecordMaxBytes + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == text.size()) break;
    }
    ::close(fd);
    if (failed || got > kRecordMaxBytes) {
        *why = failed ? std::string(std::strerror(errno)) : "larger than " + std::to_string(kRecordMaxBytes) + " bytes";
        return RecordRead::Refused;
    }
    text.resize(got);
    *why = "not a record of an install written by this updater";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return RecordRead::Refused;  // every line ends
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || (lines[0] != kRecordFirstLine && lines[0] != kRecordFirstLineOld) ||
        lines[1].rfind("VERSION=", 0) != 0)
        return RecordRead::Refused;
    const bool firstFormat = lines[0] == kRecordFirstLineOld;
    record->version = lines[1].substr(8);
    if (!IsPlainVersion(record->version)) return RecordRead::Refused;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == kRecordMark && i + 1 == lines.size()) {
            record->marked = true;
            continue;
        }
        if (line.rfind("FILE=", 0) != 0) return RecordRead::Refused;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) return RecordRead::Refused;
        RecordEntry entry;
        entry.name = line.substr(5, blank - 5);
        const std::size_t kindEnd = line.find(' ', blank + 1);
        const std::string kind = line.substr(blank + 1, kindEnd == std::string::npos ? kindEnd : kindEnd - blank - 1);
        if (!IsInstalledName(entry.name) || (kind != "old" && kind != "added")) return RecordRead::Refused;
        for (const RecordEntry& earlier : record->files)
            if (earlier.name == entry.name) return RecordRead::Refused;
        entry.hadOld = kind == "old";
        if (firstFormat) {
            if (kindEnd != std::string::npos) return RecordRead::Refused;
        } else {
            if (kindEnd == std::string::npos) return RecordRead::Refused;
            entry.fresh = ParseDigest(line.substr(kindEnd + 1));
            if (!entry.fresh) return RecordRead::Refused;
        }
        record->files.push_back(entry);
    }
    why->clear();
    return RecordRead::Read;
}

// True when `path` is a regular file with exactly the digest given.
bool IsFileWithDigest(const fs::path& path, const Digest& digest) {
    const std::optional<Digest> found = DigestOfFile(path);
    return found && *found == digest;
}

// Removes what an install leaves beside its targets and its staging: regular files of the names
// an install gives them, never anything else.
void RemoveInstallLeftovers(const fs::path& programFolder) {
    const fs::path staging = programFolder / kStagingFolderName;
    std::error_code ec;
    if (fs::symlink_status(staging, ec).type() == fs::file_type::directory) DeleteTree(staging);
    std::vector<fs::path> names = {NewName(programFolder, std::string(kInstallRecordName).substr(1))};
    for (const char* name : kInstalledFiles) {
        names.push_back(NewName(programFolder, name));
        names.push_back(OldName(programFolder, name));
    }
    for (const fs::path& name : names) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
    }
    SyncFolder(programFolder);
}

ProfileStatus RecordVersion(const fs::path& folder, const std::string& version) {
    return WriteProfileString(folder / kUpdaterSettingsFile, kUpdaterSettingsSection, "VERSION", version);
}

}  // namespace

InstallResult InstallUpdate(const fs::path& programFolder, const std::vector<int>& packages, const std::string& version,
                            const ReplaceStep& replace, const BeforeReplace& beforeReplace,
                            const InstallCheckpoint& checkpoint, const std::atomic<bool>* cancel) {
    InstallResult result;
    const auto reached = [&checkpoint](const std::string& moment) {
        if (checkpoint) checkpoint(moment);
    };
    const auto cancelled = [&] {
        if (!cancel || !cancel->load()) return false;
        result.what = "cancelled";
        return true;
    };
    if (cancelled()) return result;
    const fs::path staging = programFolder / kStagingFolderName;
    std::error_code ec;
    if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found && !DeleteTree(staging)) {
        result.what = staging.string() + ": an old staging folder cannot be removed";
        return result;
    }
    if (::mkdir(staging.c_str(), 0700) != 0) {
        result.what = staging.string() + ": " + std::strerror(errno);
        return result;
    }
    struct StagingGuard {
        fs::path folder;
        ~StagingGuard() { DeleteTree(folder); }
    } guard{staging};

    // Each package is streamed into staging, reached from the folder just made and never by path.
    const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stagingFd < 0) {
        result.what = staging.string() + ": " + std::strerror(errno);
        return result;
    }
    struct StagingFd {
        int fd;
        ~StagingFd() { ::close(fd); }
    } stagingHeld{stagingFd};
    for (std::size_t n = 0; n < packages.size(); ++n) {
        if (cancelled()) return result;  // before each package, not once they are all unpacked
        PackageError error;
        if (!ExtractPackage(packages[n], "package " + std::to_string(n), stagingFd, staging, &error)) {
            result.what =
                "The package cannot be unpacked: " + error.what + (error.where.empty() ? "" : " (" + error.where + ")");
            return result;
        }
        reached("unpacked package " + std::to_string(n));
    }

    std::vector<const char*> staged;
    for (const char* name : kInstalledFiles)
        if (fs::symlink_status(staging / name, ec).type() == fs::file_type::regular) staged.push_back(name);
    if (staged.empty()) {  // the packages carry none of the files: nothing is installed
        result.ok = true;
        return result;
    }
    if (cancelled()) return result;
    if (beforeReplace) {
        std::string why;
        if (!beforeReplace(&why)) {
            result.what = why;
            return result;
        }
    }

    InstallRecord record;
    record.version = version;
    for (const char* name : staged) {
        struct stat old {};
        // The record names each new file by its size and hash: a repair deletes only that file.
        const std::optional<Digest> fresh = DigestOfFile(staging / name);
        if (!fresh) {
            result.what = (staging / name).string() + ": cannot be read";
            return result;
        }
        record.files.push_back({name, ::lstat((programFolder / name).c_str(), &old) == 0, fresh});
    }
    std::string why;
    if (!WriteRecord(programFolder, record, &why)) {
        result.what = "The update could not be installed: " + why;
        return result;
    }
    reached("record written");
    const fs::path recordFile = programFolder / kInstallRecordName;
    // Undoes the replacements made so far and drops the record: the folder is as it was.
    const auto undo = [&](const std::vector<Replacement>& done, const std::string& reason) {
        RollBack(done);
        SyncFolder(programFolder);
        ::unlink(recordFile.c_str());
        SyncFolder(programFolder);
        result.installed.clear();
        result.what = "The update could not be installed: " + reason;
    };

    std::vector<Replacement> done;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const char* name = staged[i];
        const fs::path target = programFolder / name;
        const fs::path fresh = NewName(programFolder, name);
        const fs::path backup = OldName(programFolder, name);
        struct stat old {};
        const bool hadTarget = ::lstat(target.c_str(), &old) == 0;
        const mode_t mode = InstalledMode(programFolder, target, name);
        Digest copied;
        bool ok = CopyBeside(staging / name, fresh, mode, &copied, &why);
        if (ok && copied != *record.files[i].fresh) {
            why = (staging / name).string() + ": changed while it was installed";
            ok = false;
        }
        // Keep the old file under a second name until every replacement has succeeded.
        if (ok && hadTarget) {
            ::unlink(backup.c_str());
            if (::link(target.c_str(), backup.c_str()) != 0) {
                why = backup.string() + ": " + std::strerror(errno);
                ok = false;
            }
        }
        if (ok) reached(std::string("beside ") + name);
        if (ok && !replace(fresh, target)) {
            why = target.string() + ": cannot be replaced (" + std::strerror(errno ? errno : EIO) + ")";
            ok = false;
        }
        if (!ok) {
            ::unlink(fresh.c_str());
            if (hadTarget) ::unlink(backup.c_str());
            undo(done, why);
            return result;
        }
        done.push_back({target, hadTarget ? backup : fs::path()});
        result.installed.push_back(name);
        reached(std::string("replaced ") + name);
    }
    // The renames reach the disk before the record says they were all made.
    record.marked = true;
    if (!SyncFolder(programFolder) || !WriteRecord(programFolder, record, &why)) {
        undo(done, why.empty() ? programFolder.string() + ": cannot be synced" : why);
        return result;
    }
    reached("marked");
    for (const Replacement& r : done)
        if (!r.backup.empty()) ::unlink(r.backup.c_str());
    reached("old files removed");
    const ProfileStatus recorded = RecordVersion(programFolder, version);
    if (!recorded) {
        // The marked record stays: the next start records the version.
        result.what = "The update was installed, but its version could not be recorded: " + recorded.what;
        return result;
    }
    reached("version recorded");
    ::unlink(recordFile.c_str());
    SyncFolder(programFolder);
    result.ok = true;
    return result;
}

RepairResult RepairInterruptedInstall(const fs::path& programFolder, const InstallCheckpoint& checkpoint) {
    RepairResult result;
    const fs::path recordFile = programFolder / kInstallRecordName;
    const auto reached = [&checkpoint](const std::string& moment) {
        if (checkpoint) checkpoint(moment);
    };
    const auto stop = [&result](RepairResult::Done done, const std::string& what) {
        result.done = done;
        result.ok = false;
        result.what = what;
        return result;
    };
    InstallRecord record;
    std::string why;
    const RecordRead read = ReadRecord(recordFile, &record, &why);
    if (read == RecordRead::Refused) return stop(RepairResult::Done::Refused, recordFile.string() + ": " + why);
    if (read == RecordRead::None) {
        RemoveInstallLeftovers(programFolder);
        return result;
    }

    // Every claim of the record is checked against the folder before anything is changed.
    const auto refuse = [&](const fs::path& file, const std::string& what) {
        return stop(RepairResult::Done::Refused,
                    file.string() + ": " + what + " (" + recordFile.string() + " is left as it is)");
    };
    struct Step {
        std::string name;
        bool putBack = false;  // else: remove the file the update added
    };
    std::vector<Step> steps;
    if (!record.marked) {
        // Cut off before every file was replaced: the old files go back, last first.
        for (auto it = record.files.rbegin(); it != record.files.rend(); ++it) {
            const fs::path target = programFolder / it->name;
            const fs::path backup = OldName(programFolder, it->name);
            struct stat old {
            }, now{};
            const bool hasBackup = ::lstat(backup.c_str(), &old) == 0;
            const bool hasTarget = ::lstat(target.c_str(), &now) == 0;
            if (hasBackup) {
                if (!S_ISREG(old.st_mode)) return refuse(backup, KindOf(old) + ", not an old file an install kept");
                if (!it->hadOld) return refuse(backup, "the record says the update added " + it->name);
                // Either not replaced yet (both names are links of the old file) or the new file.
                const bool sameFile = hasTarget && now.st_dev == old.st_dev && now.st_ino == old.st_ino;
                if (hasTarget && !sameFile &&
                    (!S_ISREG(now.st_mode) || (it->fresh && !IsFileWithDigest(target, *it->fresh))))
                    return refuse(target, "neither the old file nor the new one the record names");
                steps.push_back({it->name, true});
            } else if (!it->hadOld && hasTarget) {
                if (!it->fresh)
                    return refuse(target,
                                  "a record of the first format says the update added it, which cannot be "
                                  "checked");
                if (!IsFileWithDigest(target, *it->fresh)) return refuse(target, "not the file the update added");
                steps.push_back({it->name, false});
            }
        }
        for (const Step& step : steps) {
            const fs::path target = programFolder / step.name;
            if (step.putBack) {
                const fs::path backup = OldName(programFolder, step.name);
                if (::rename(backup.c_str(), target.c_str()) != 0)
                    return stop(RepairResult::Done::Failed,
                                target.string() + ": the old file cannot be put back (" + std::strerror(errno) + ")");
                // rename(2) leaves both names when they are links of one file already.
                ::unlink(backup.c_str());
                reached("put back " + step.name);
            } else {
                if (::unlink(target.c_str()) != 0 && errno != ENOENT)
                    return stop(RepairResult::Done::Failed, target.string() +
                                                                ": the file the update added cannot be "
                                                                "removed (" +
                                                                std::strerror(errno) + ")");
                reached("removed " + step.name);
            }
        }
        result.done = RepairResult::Done::RolledBack;
    } else {
        // Every file was replaced: the new ones stay, the old ones go and the version is recorded.
        for (const RecordEntry& entry : record.files) {
            const fs::path target = programFolder / entry.name;
            const fs::path backup = OldName(programFolder, entry.name);
            struct stat st {};
            if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                (entry.fresh && !IsFileWithDigest(target, *entry.fresh)))
                return refuse(target, "not the new file the record names");
            if (::lstat(backup.c_str(), &st) == 0) {
                if (!S_ISREG(st.st_mode)) return refuse(backup, KindOf(st) + ", not an old file an install kept");
                steps.push_back({entry.name, true});
            }
        }
        for (const Step& step : steps) ::unlink(OldName(programFolder, step.name).c_str());
        SyncFolder(programFolder);
        reached("old files removed");
        const ProfileStatus recorded = RecordVersion(programFolder, record.version);
        if (!recorded)
            return stop(RepairResult::Done::Failed,
                        "The version of the last update cannot be recorded: " + recorded.what);
        reached("version recorded");
        result.done = RepairResult::Done::Finished;
    }
    // Only now that its work is done does the record go: a repair cut off is finished next time.
    SyncFolder(programFolder);
    ::unlink(recordFile.c_str());
    RemoveInstallLeftovers(programFolder);
    return result;
}

}  // namespace vistrel
