#include "InstallUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Copies `from` to the new file `to` with `mode`, flushed to the disk.
bool CopyBeside(const fs::path& from, const fs::path& to, mode_t mode, std::string* why) {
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
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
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

constexpr const char* kRecordFirstLine = "VistrelUpdate install record";
constexpr const char* kRecordMark = "DONE";
constexpr std::size_t kRecordMaxBytes = 4096;

struct RecordEntry {
    std::string name;
    bool hadOld = false;  // false: the update adds the file
};

struct InstallRecord {
    std::string version;
    std::vector<RecordEntry> files;
    bool marked = false;
};

// Writes the record whole or not at all: beside, synced, renamed, the folder synced.
bool WriteRecord(const fs::path& folder, const InstallRecord& record, std::string* why) {
    std::string text = std::string(kRecordFirstLine) + "\nVERSION=" + record.version + "\n";
    for (const RecordEntry& entry : record.files) text += "FILE=" + entry.name + (entry.hadOld ? " old\n" : " added\n");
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

// The record as written by WriteRecord; nullopt when it is not one (only names of installed files
// and a plain version are taken).
std::optional<InstallRecord> ReadRecord(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text(kRecordMaxBytes + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == text.size()) break;
    }
    ::close(fd);
    if (got > kRecordMaxBytes) return std::nullopt;
    text.resize(got);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return std::nullopt;  // every line ends
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines[0] != kRecordFirstLine || lines[1].rfind("VERSION=", 0) != 0) return std::nullopt;
    InstallRecord record;
    record.version = lines[1].substr(8);
    if (!IsPlainVersion(record.version)) return std::nullopt;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == kRecordMark && i + 1 == lines.size()) {
            record.marked = true;
        } else if (line.rfind("FILE=", 0) == 0) {
            const std::size_t blank = line.find(' ');
            RecordEntry entry;
            entry.name = line.substr(5, blank == std::string::npos ? std::string::npos : blank - 5);
            const std::string kind = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (!IsInstalledName(entry.name) || (kind != "old" && kind != "added")) return std::nullopt;
            entry.hadOld = kind == "old";
            record.files.push_back(entry);
        } else {
            return std::nullopt;
        }
    }
    return record;
}

ProfileStatus RecordVersion(const fs::path& folder, const std::string& version) {
    return WriteProfileString(folder / kUpdaterSettingsFile, kUpdaterSettingsSection, "VERSION", version);
}

}  // namespace

InstallResult InstallUpdate(const fs::path& programFolder, const std::vector<int>& packages, const std::string& version,
                            const ReplaceStep& replace, const BeforeReplace& beforeReplace,
                            const InstallCheckpoint& checkpoint) {
    InstallResult result;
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
        PackageError error;
        if (!ExtractPackage(packages[n], "package " + std::to_string(n), stagingFd, staging, &error)) {
            result.what =
                "The package cannot be unpacked: " + error.what + (error.where.empty() ? "" : " (" + error.where + ")");
            return result;
        }
    }

    std::vector<const char*> staged;
    for (const char* name : kInstalledFiles)
        if (fs::symlink_status(staging / name, ec).type() == fs::file_type::regular) staged.push_back(name);
    if (staged.empty()) {  // the packages carry none of the files: nothing is installed
        result.ok = true;
        return result;
    }
    if (beforeReplace) {
        std::string why;
        if (!beforeReplace(&why)) {
            result.what = why;
            return result;
        }
    }

    const auto reached = [&checkpoint](const std::string& moment) {
        if (checkpoint) checkpoint(moment);
    };
    InstallRecord record;
    record.version = version;
    for (const char* name : staged) {
        struct stat old {};
        record.files.push_back({name, ::lstat((programFolder / name).c_str(), &old) == 0});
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
    for (const char* name : staged) {
        const fs::path target = programFolder / name;
        const fs::path fresh = NewName(programFolder, name);
        const fs::path backup = OldName(programFolder, name);
        struct stat old {};
        const bool hadTarget = ::lstat(target.c_str(), &old) == 0;
        const mode_t mode = InstalledMode(programFolder, target, name);
        bool ok = CopyBeside(staging / name, fresh, mode, &why);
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

RepairResult RepairInterruptedInstall(const fs::path& programFolder) {
    RepairResult result;
    const fs::path recordFile = programFolder / kInstallRecordName;
    struct stat st {};
    if (::lstat(recordFile.c_str(), &st) == 0) {
        const std::optional<InstallRecord> record = ReadRecord(recordFile);
        if (!record) {
            result.ok = false;
            result.what = recordFile.string() + ": not a record of an install; the program folder is left as it is";
            return result;
        }
        if (!record->marked) {
            // Cut off before every file was replaced: the old files go back, last first.
            for (auto it = record->files.rbegin(); it != record->files.rend(); ++it) {
                const fs::path target = programFolder / it->name;
                const fs::path backup = OldName(programFolder, it->name);
                if (::lstat(backup.c_str(), &st) == 0) {
                    if (::rename(backup.c_str(), target.c_str()) != 0) {
                        result.ok = false;
                        result.what =
                            target.string() + ": the old file cannot be put back (" + std::strerror(errno) + ")";
                        return result;
                    }
                    // rename(2) leaves both names when they are links of one file already.
                    ::unlink(backup.c_str());
                } else if (!it->hadOld) {
                    ::unlink(target.c_str());  // the update added it
                }
            }
            result.done = RepairResult::Done::RolledBack;
        } else {
            for (const RecordEntry& entry : record->files) ::unlink(OldName(programFolder, entry.name).c_str());
            const ProfileStatus recorded = RecordVersion(programFolder, record->version);
            if (!recorded) {
                result.ok = false;
                result.what = "The version of the last update cannot be recorded: " + recorded.what;
                return result;
            }
            result.done = RepairResult::Done::Finished;
        }
        SyncFolder(programFolder);
        ::unlink(recordFile.c_str());
    }
    // What an install leaves beside its targets when it is cut off, and its staging.
    const fs::path staging = programFolder / kStagingFolderName;
    std::error_code ec;
    if (fs::symlink_status(staging, ec).type() == fs::file_type::directory) DeleteTree(staging);
    ::unlink(NewName(programFolder, std::string(kInstallRecordName).substr(1)).c_str());
    for (const char* name : kInstalledFiles) {
        ::unlink(NewName(programFolder, name).c_str());
        ::unlink(OldName(programFolder, name).c_str());
    }
    SyncFolder(programFolder);
    return result;
}

}  // namespace vistrel
