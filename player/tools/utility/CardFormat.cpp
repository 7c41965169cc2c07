#include "CardFormat.h"

#include "cardfiles/CardFiles.h"
#include "io/FileIo.h"
#include "package/CardPackage.h"
#include "package/PackageFiles.h"
#include "platform/Folders.h"
#include "settings/LanguageTable.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;
using vistrel::CardCheck;
using vistrel::CardFileResult;
using vistrel::CardWriteFolder;
using vistrel::CardWriteRefusal;
using vistrel::ConfirmedCard;

namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// Reads `package` through without writing it anywhere, bounded by the package limits alone: a
// used card is full before its wipe, and the card's room is compared with the declared sizes.
bool ReadsAsPackage(const fs::path& package, std::uint64_t* memberBytes, std::string* why) {
    PackageError error;
    if (ReadPackageThrough(package, PackageLimits{}, memberBytes, &error)) return true;
    *why = Quoted(package) + " is not a readable package: " + error.what;
    return false;
}

// A language-table text with its %1, %2, ... filled in.
std::string LangText(unsigned id, std::initializer_list<std::string> values = {}) {
    QString text = LoadLangString(id);
    for (const std::string& value : values) text = text.arg(QString::fromStdString(value));
    return text.toStdString();
}

// The language table's texts of the card checks.
constexpr unsigned kNoCard = 430, kNotAFolder = 431, kNoVolume = 432, kNotMountRoot = 433, kFixed = 434,
                   kSystemDisk = 435, kSystemUnknown = 436, kHoldsProgram = 437, kChanged = 438, kOtherDevice = 439,
                   kOtherMountRoot = 440, kOtherMedium = 441, kOtherFolder = 442, kTooSmall = 443;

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
    else if (mib >= 10.0)
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    else
        std::snprintf(text, sizeof text, "%.2f MiB", mib);
    return text;
}

}  // namespace

std::string CardRefusalText(CardWriteRefusal refusal, const fs::path& root, const platform::VolumeInfo& volume) {
    const std::string r = root.string();
    switch (refusal) {
    case CardWriteRefusal::None: return {};
    case CardWriteRefusal::NoCardChosen: return LangText(kNoCard);
    case CardWriteRefusal::NotAFolder: return LangText(kNotAFolder, {r});
    case CardWriteRefusal::NoVolume: return LangText(kNoVolume, {r});
    case CardWriteRefusal::NotMountRoot: return LangText(kNotMountRoot, {r, volume.mountPoint.string()});
    case CardWriteRefusal::FixedVolume: return LangText(kFixed, {r});
    case CardWriteRefusal::SystemDisk: return LangText(kSystemDisk, {r});
    case CardWriteRefusal::SystemUnknown: return LangText(kSystemUnknown, {r});
    case CardWriteRefusal::HoldsProgram: return LangText(kHoldsProgram, {r});
    case CardWriteRefusal::OtherDevice: return LangText(kOtherDevice);
    case CardWriteRefusal::OtherMountRoot: return LangText(kOtherMountRoot);
    case CardWriteRefusal::OtherMedium: return LangText(kOtherMedium);
    case CardWriteRefusal::OtherFolder: return LangText(kOtherFolder);
    case CardWriteRefusal::TooSmall: break;  // CardTooSmallText names the sizes
    }
    return LangText(kTooSmall, {r, SizeText(volume.totalBytes), "?"});
}

std::string CardChangedText(CardWriteRefusal refusal, const ConfirmedCard& card, const char* nothing) {
    const std::optional<platform::VolumeInfo> now = platform::Volumes().VolumeOf(card.Root());
    return LangText(
        kChanged, {card.Root().string(), CardRefusalText(refusal, card.Root(), now.value_or(card.Volume())), nothing});
}

std::string CardTooSmallText(const ConfirmedCard& card, std::uint64_t needBytes) {
    return LangText(kTooSmall, {card.Root().string(), SizeText(card.Volume().totalBytes), SizeText(needBytes)});
}

CardRootCheck CheckCardRoot(const fs::path& root, const fs::path& programFolder) {
    CardCheck check = CardCheck::Of(root, programFolder);
    CardRootCheck out;
    out.ok = check.Ok();
    out.refusal = check.refusal;
    out.why = CardRefusalText(check.refusal, root, check.volume);
    out.root = root;
    out.volume = check.volume;
    out.card = std::move(check.card);
    return out;
}

bool RecheckCard(const ConfirmedCard& confirmed, const fs::path& programFolder, std::string* why) {
    const CardWriteRefusal refusal = CheckCardAgain(confirmed, programFolder);
    if (refusal == CardWriteRefusal::None) return true;
    *why = CardChangedText(refusal, confirmed, "Nothing was deleted.");
    return false;
}

bool CardRefusedAgain(const std::vector<CardFormatFailure>& failures) {
    return !failures.empty() && failures.front().step == CardFormatStep::Check;
}

bool CheckFormatSources(const fs::path& programFolder, std::string* why, std::uint64_t* writeBytes) {
    std::uint64_t bytes = 0;
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        const fs::path file = programFolder / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            *why = "The program folder lacks " + Quoted(file) + ".";
            return false;
        }
        bytes += fs::file_size(file, ec);
    }
    for (const char* name : {kProgramPackageName, kMapPackageName}) {
        std::uint64_t members = 0;
        if (!ReadsAsPackage(programFolder / name, &members, why)) return false;
        bytes += members;
    }
    if (writeBytes) *writeBytes = bytes;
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
    const std::string label = volume.label.empty() ? VolumeLabel(volume.device) : volume.label;
    if (!label.empty()) details = "label \"" + label + "\", ";
    if (!volume.device.empty()) details += volume.device + ", ";
    details += SizeText(volume.totalBytes);
    return text + " (" + details + ")";
}

std::vector<CardFormatFailure> PrepareCard(const ConfirmedCard& confirmed, const fs::path& programFolder,
                                           std::uint64_t writeBytes, const std::function<bool()>& stopRequested) {
    std::vector<CardFormatFailure> failures;
    auto fail = [&](CardFormatStep step, std::string detail) { failures.push_back({step, std::move(detail)}); };
    const fs::path& root = confirmed.Root();
    auto stopped = [&] {
        if (!stopRequested || !stopRequested()) return false;
        fail(CardFormatStep::Stopped, "The format of " + Quoted(root) + " was stopped before it ended.");
        return true;
    };
    std::string changed;
    if (!RecheckCard(confirmed, programFolder, &changed)) {
        fail(CardFormatStep::Check, changed);
        return failures;
    }
    // A card that cannot hold what the format writes is refused before anything is deleted:
    // wiped first, it would be left half made.
    if (CardTooSmall(confirmed, writeBytes)) {
        fail(CardFormatStep::Check, CardTooSmallText(confirmed, writeBytes));
        return failures;
    }
    if (stopped()) return failures;
    // 1. Wipe: everything below the mount root; the root itself stays.
    // The wipe checks the folder it opened against the confirmed one, so the card cannot change
    // between the check above and the walk.
    const FolderIdentity folder{confirmed.Folder().device, confirmed.Folder().inode};
    if (!DeleteTreeContents(root, folder)) {
        if (!(IdentityOf(root) == std::optional<FolderIdentity>(folder))) {
            failures.clear();
            fail(CardFormatStep::Check,
                 CardChangedText(CardWriteRefusal::OtherFolder, confirmed, "Nothing was deleted."));
            return failures;
        }
        fail(CardFormatStep::Wipe, "not everything on " + Quoted(root) + " could be deleted");
    }
    if (stopped()) return failures;

    // Every folder below is reached from the card's root held open since the confirmation without
    // following a symbolic link, and the steps that name paths (extractions, moves) run only in
    // folders reached that way: nothing lands outside the card.
    auto reach = [&](std::initializer_list<const char*> parts) {
        auto reached = std::make_unique<CardWriteFolder>(confirmed.RootFd(), root, parts, true);
        if (!reached->Ok()) fail(CardFormatStep::Create, reached->Why());
        return reached;
    };
    auto extract = [&](const CardWriteFolder& from, const char* package, const CardWriteFolder& into) {
        PackageError error;
        if (!from.Ok() || !into.Ok())
            fail(CardFormatStep::Extract,
                 "cannot unpack " + Quoted(package) + ": " + (from.Ok() ? into.Why() : from.Why()));
        else {
            const std::string name = from.EntryName(package);
            const int packageFd = OpenBeneath(from.Fd(), name.c_str(), O_RDONLY);
            if (packageFd < 0)
                fail(CardFormatStep::Extract,
                     "cannot open " + Quoted(from.Path() / name) + ": " + std::strerror(errno));
            else if (!ExtractPackage(packageFd, from.Path() / name, into.Fd(), into.Path(), &error))
                fail(CardFormatStep::Extract, error.what + (error.where.empty() ? "" : " (" + error.where + ")"));
            if (packageFd >= 0) close(packageFd);
        }
    };

    // 2. Folders.
    reach({"System"});
    const auto vistrel = reach({"Vistrel"});
    const auto programs = reach({"System", "Programs"});

    // 3. Copies, overwriting.
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        if (stopped()) return failures;
        const CardFileResult copied = CopyOnto(*vistrel, name, programFolder / name);
        if (!copied.ok) fail(CardFormatStep::Copy, "cannot copy " + Quoted(programFolder / name) + ": " + copied.what);
    }

    // 4. The program package.
    if (stopped()) return failures;
    extract(*vistrel, kProgramPackageName, *vistrel);
    if (stopped()) return failures;

    // 5. The recorder's system files.
    for (const char* name : kSystemFileNames) {
        const CardFileResult moved = vistrel->MoveFile(name, *programs);
        if (!moved.ok) fail(CardFormatStep::Move, "cannot move " + Quoted(vistrel->Path() / name) + ": " + moved.what);
    }

    // 6. Updates and map folders.
    reach({"System", "Programs", "Updates"});
    const auto map = reach({"Vistrel", "Map"});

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
