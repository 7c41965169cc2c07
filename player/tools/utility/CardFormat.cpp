#include "CardFormat.h"

#include "cardfiles/CardFiles.h"
#include "io/FileIo.h"
#include "package/CardPackage.h"
#include "package/PackageFiles.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

bool SamePath(const fs::path& a, const fs::path& b) {
    return Canonical(a).lexically_normal() == Canonical(b).lexically_normal() ||
           (Canonical(a) / "").lexically_normal() == (Canonical(b) / "").lexically_normal();
}

// Inflates `package` into a private temporary file and reads its table.
bool ReadsAsPackage(const fs::path& package, std::string* why) {
    std::string error;
    const std::string temp = platform::PrivateTempFolder(&error);
    if (temp.empty()) {
        *why = "no private temporary folder: " + error;
        return false;
    }
    char name[] = "vistrel-format-check-XXXXXX";
    const fs::path pattern = fs::path(temp) / name;
    std::string buffer = pattern.string();
    const int made = mkstemp(buffer.data());
    if (made < 0) {
        *why = "cannot make a temporary file in " + temp + ": " + std::strerror(errno);
        return false;
    }
    close(made);
    const fs::path inflated = buffer;
    PackageError packageError;
    // A table declaring more than the bounds is refused before anything is inflated.
    std::uint64_t declared = 0;
    bool ok = CheckPackageLimits(package, PackageLimitsFor(temp), &declared, &packageError) &&
              UnzipFile(package, inflated, &packageError, PackageLimits{declared, declared});
    if (ok) {
        const int fd = open(inflated.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        CardPackage table;
        ok = fd >= 0 && fstat(fd, &st) == 0 &&
             table.ReadTable(fd, static_cast<std::uint64_t>(st.st_size), package.string(), &packageError);
        if (fd >= 0) close(fd);
        if (fd < 0) packageError.what = std::strerror(errno);
    }
    std::error_code ec;
    fs::remove(inflated, ec);
    if (!ok) *why = Quoted(package) + " is not a readable package: " + packageError.what;
    return ok;
}

// Copies the file `source` whole into `folder` as `name` (replacing one of any case).
CardFileResult CopyOnto(const CardWriteFolder& folder, const char* name, const fs::path& source) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {false, std::strerror(errno), source.string()};
    std::vector<char> buffer(1 << 20);
    const CardFileResult result = folder.WriteFile(name, [&](int out) {
        for (;;) {
            const ssize_t got = read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) return false;
        }
    });
    close(in);
    return result;
}

std::string SizeText(std::uint64_t bytes) {
    char text[48];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    return text;
}

}  // namespace

CardRootCheck CheckCardRoot(const fs::path& root, const fs::path& programFolder) {
    CardRootCheck check;
    if (root.empty()) {
        check.why = "No card is chosen.";
        return check;
    }
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        check.why = Quoted(root) + " is not a folder.";
        return check;
    }
    const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(root);
    if (!volume) {
        check.why = "No mounted volume holds " + Quoted(root) + ".";
        return check;
    }
    check.volume = *volume;
    if (!SamePath(volume->mountPoint, root)) {
        check.why =
            Quoted(root) + " is not the root of a card (the card is mounted at " + Quoted(volume->mountPoint) + ").";
        return check;
    }
    if (volume->type != platform::VolumeType::Removable) {
        check.why = Quoted(root) + " is not on a removable volume.";
        return check;
    }
    if (volume->isSystem) {
        check.why = Quoted(root) + " is part of the system disk.";
        return check;
    }
    if (!volume->systemKnown) {
        check.why = Quoted(root) +
                    " cannot be written as a card: " + platform::CardRefusalText(platform::CardRefusal::SystemUnknown) +
                    ".";
        return check;
    }
    if (!programFolder.empty()) {
        const std::optional<platform::VolumeInfo> programVolume = platform::Volumes().VolumeOf(programFolder);
        if ((programVolume && SamePath(programVolume->mountPoint, volume->mountPoint)) ||
            platform::IsPathWithin(Canonical(programFolder), Canonical(root))) {
            check.why = Quoted(root) + " holds the program's own folder.";
            return check;
        }
    }
    const std::optional<FolderIdentity> folder = IdentityOf(root);
    if (!folder) {
        check.why = Quoted(root) + " is not a folder.";
        return check;
    }
    check.root = root;
    check.folder = *folder;
    check.ok = true;
    return check;
}

bool RecheckCard(const CardRootCheck& confirmed, const fs::path& programFolder, std::string* why) {
    const CardRootCheck now = CheckCardRoot(confirmed.root, programFolder);
    std::string changed;
    if (!now.ok)
        changed = now.why;
    else if (now.volume.device != confirmed.volume.device ||
             !SamePath(now.volume.mountPoint, confirmed.volume.mountPoint))
        changed = "it is now " + now.volume.device + " mounted at " + Quoted(now.volume.mountPoint) + ", not " +
                  confirmed.volume.device + " mounted at " + Quoted(confirmed.volume.mountPoint) + ".";
    else if (!(now.folder == confirmed.folder))
        changed = "another folder has taken its place.";
    if (changed.empty()) return true;
    *why = "The card at " + Quoted(confirmed.root) + " is no longer the one confirmed: " + changed +
           " Nothing was deleted.";
    return false;
}

bool CardRefusedAgain(const std::vector<CardFormatFailure>& failures) {
    return !failures.empty() && failures.front().step == "check";
}

fs::path CardRootOf(const fs::path& folder) {
    const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(folder);
    return volume ? volume->mountPoint : fs::path();
}

bool CheckFormatSources(const fs::path& programFolder, std::string* why) {
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        const fs::path file = programFolder / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            *why = "The program folder lacks " + Quoted(file) + ".";
            return false;
        }
    }
    for (const char* name : {kProgramPackageName, kMapPackageName})
        if (!ReadsAsPackage(programFolder / name, why)) return false;
    return true;
}

std::string VolumeLabel(const std::string& device) {
    std::error_code ec;
    if (device.empty() || !fs::is_directory("/dev/disk/by-label", ec)) return {};
    const fs::path target = Canonical(device);
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/disk/by-label", ec)) {
        if (Canonical(entry.path()) != target) continue;
        // udev escapes blanks and other bytes as \xNN.
        std::string label = entry.path().filename().string(), out;
        for (std::size_t i = 0; i < label.size(); ++i) {
            unsigned value = 0;
            if (label.compare(i, 2, "\\x") == 0 && i + 3 < label.size() &&
                std::sscanf(label.c_str() + i + 2, "%2x", &value) == 1) {
                out += static_cast<char>(value);
                i += 3;
            } else {
                out += label[i];
            }
        }
        return out;
    }
    return {};
}

std::string DescribeCard(const platform::VolumeInfo& volume) {
    std::string text = volume.mountPoint.string();
    std::string details;
    const std::string label = VolumeLabel(volume.device);
    if (!label.empty()) details = "label \"" + label + "\", ";
    if (!volume.device.empty()) details += volume.device + ", ";
    details += SizeText(volume.totalBytes);
    return text + " (" + details + ")";
}

std::vector<CardFormatFailure> PrepareCard(const CardRootCheck& confirmed, const fs::path& programFolder,
                                           const std::function<bool()>& stopRequested) {
    std::vector<CardFormatFailure> failures;
    auto fail = [&](const char* step, std::string detail) { failures.push_back({step, std::move(detail)}); };
    const fs::path& root = confirmed.root;
    auto stopped = [&] {
        if (!stopRequested || !stopRequested()) return false;
        fail("stopped", "The format of " + Quoted(root) + " was stopped before it ended.");
        return true;
    };
    std::string changed;
    if (!RecheckCard(confirmed, programFolder, &changed)) {
        fail("check", changed);
        return failures;
    }
    if (stopped()) return failures;
    // 1. Wipe: everything below the mount root; the root itself stays.
    // The wipe checks the folder it opened against the confirmed one, so the card cannot change
    // between the check above and the walk.
    if (!DeleteTreeContents(root, confirmed.folder)) {
        if (!(IdentityOf(root) == std::optional<FolderIdentity>(confirmed.folder))) {
            failures.clear();
            fail("check", "The card at " + Quoted(root) + " is no longer the one confirmed. Nothing was deleted.");
            return failures;
        }
        fail("wipe", "not everything on " + Quoted(root) + " could be deleted");
    }
    if (stopped()) return failures;

    // Every folder below is reached from the root without following a symbolic link, and the
    // steps that name paths (extractions, moves) run only in folders reached that way: nothing
    // lands outside the card.
    auto folder = [&](std::initializer_list<const char*> parts) {
        auto reached = std::make_unique<CardWriteFolder>(root, parts, true);
        if (!reached->Ok()) fail("create", reached->Why());
        return reached;
    };
    auto extract = [&](const CardWriteFolder& from, const char* package, const CardWriteFolder& into) {
        PackageError error;
        if (!from.Ok() || !into.Ok())
            fail("extract", "cannot unpack " + Quoted(package) + ": " + (from.Ok() ? into.Why() : from.Why()));
        else if (!ExtractPackage(from.Path() / from.EntryName(package), into.Path(), &error))
            fail("extract", error.what + (error.where.empty() ? "" : " (" + error.where + ")"));
    };

    // 2. Folders.
    folder({"System"});
    const auto vistrel = folder({"Vistrel"});
    const auto programs = folder({"System", "Programs"});

    // 3. Copies, overwriting.
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        if (stopped()) return failures;
        const CardFileResult copied = CopyOnto(*vistrel, name, programFolder / name);
        if (!copied.ok) fail("copy", "cannot copy " + Quoted(programFolder / name) + ": " + copied.what);
    }

    // 4. The program package.
    if (stopped()) return failures;
    extract(*vistrel, kProgramPackageName, *vistrel);
    if (stopped()) return failures;

    // 5. The recorder's system files.
    for (const char* name : kSystemFileNames)
        if (!vistrel->Ok() || !programs->Ok() ||
            !MoveWithoutOverwrite(vistrel->Path() / name, programs->Path() / programs->EntryName(name)))
            fail("move", "cannot move " + Quoted(vistrel->Path() / name) + " to " + Quoted(programs->Path() / name));

    // 6. Updates and map folders.
    folder({"System", "Programs", "Updates"});
    const auto map = folder({"Vistrel", "Map"});

    // 7. The map package.
    if (stopped()) return failures;
    extract(*vistrel, kMapPackageName, *map);
    return failures;
}

std::optional<std::string> FormatEstimate::Tick(std::int32_t N, std::int32_t D, std::int32_t B, std::int32_t R) {
    if (!m_started) {
        m_fileCount = N;
        m_filesDone = D;
        m_blocksPerFile = B;
        m_written = B - R;
        m_started = m_filesDone > 0 || m_written > 0;
        return std::nullopt;
    }
    // 64-bit products: a large card has millions of blocks to go.
    const std::int64_t written =
        static_cast<std::int64_t>(m_blocksPerFile) * (D - m_filesDone) + (static_cast<std::int64_t>(B) - m_written - R);
    const std::int64_t left = static_cast<std::int64_t>(m_blocksPerFile) * (m_fileCount - D - 1) + R;
    if (written <= 0) return std::nullopt;
    const std::int64_t s = left * 5 / written;
    char text[80];
    std::snprintf(text, sizeof text, "Formatting,the leaving time: %02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600,
                  (s % 3600) / 60, s % 60);
    m_filesDone = D;
    m_written = B - R;
    return std::string(text);
}
