#include "InstallUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "UpdaterFiles.h"
#include "package/PackageFiles.h"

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

}  // namespace

InstallResult InstallUpdate(const fs::path& programFolder, const std::vector<int>& packages, const ReplaceStep& replace,
                            const BeforeReplace& beforeReplace) {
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

    // Each package is inflated inside staging too, so nothing of it can stay behind elsewhere.
    const fs::path inflated = staging / ".package.TMP";
    for (std::size_t n = 0; n < packages.size(); ++n) {
        PackageError error;
        if (!ExtractPackage(packages[n], "package " + std::to_string(n), inflated, staging, &error)) {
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

    std::vector<Replacement> done;
    for (const char* name : staged) {
        const fs::path target = programFolder / name;
        const fs::path fresh = programFolder / (std::string(".") + name + ".new");
        const fs::path backup = programFolder / (std::string(".") + name + ".old");
        struct stat old {};
        const bool hadTarget = ::lstat(target.c_str(), &old) == 0;
        const mode_t mode = InstalledMode(programFolder, target, name);
        std::string why;
        bool ok = CopyBeside(staging / name, fresh, mode, &why);
        // Keep the old file under a second name until every replacement has succeeded.
        if (ok && hadTarget) {
            ::unlink(backup.c_str());
            if (::link(target.c_str(), backup.c_str()) != 0) {
                why = backup.string() + ": " + std::strerror(errno);
                ok = false;
            }
        }
        if (ok && !replace(fresh, target)) {
            why = target.string() + ": cannot be replaced (" + std::strerror(errno ? errno : EIO) + ")";
            ok = false;
        }
        if (!ok) {
            ::unlink(fresh.c_str());
            if (hadTarget) ::unlink(backup.c_str());
            RollBack(done);
            result.what = "The update could not be installed: " + why;
            return result;
        }
        done.push_back({target, hadTarget ? backup : fs::path()});
        result.installed.push_back(name);
    }
    for (const Replacement& r : done)
        if (!r.backup.empty()) ::unlink(r.backup.c_str());
    result.ok = true;
    return result;
}

}  // namespace vistrel
