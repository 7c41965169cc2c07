#include "CardFormat.h"

#include "cardfiles/CardFiles.h"
#include "formatter/CRecordAreaFormatter.h"
#include "io/FileIo.h"
#include "package/CardPackage.h"
#include "package/PackageFiles.h"
#include "platform/Folders.h"
#include "settings/LanguageTable.h"

#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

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

// A language-table text with its %1, %2, ... filled in.
std::string LangText(unsigned id, std::initializer_list<std::string> values = {}) {
    QString text = LoadLangString(id);
    for (const std::string& value : values) text = text.arg(QString::fromStdString(value));
    return text.toStdString();
}

// The language table's texts of the card checks.
constexpr unsigned kNoCard = 430, kNotAFolder = 431, kNoVolume = 432, kNotMountRoot = 433, kFixed = 434,
                   kSystemDisk = 435, kSystemUnknown = 436, kHoldsProgram = 437, kChanged = 438, kOtherDevice = 439,
                   kOtherMountRoot = 440, kOtherFolder = 442, kTooSmall = 443, kRootIsLink = 470, kReadOnly = 471,
                   kMountInside = 472, kOtherFileSystem = 473, kOtherLabel = 474, kOtherSize = 475,
                   kNothingDeleted = 476, kNothingWritten = 477, kSubFolderMember = 479, kMemberCollides = 480,
                   kLacksSystemFile = 481, kWipeIncomplete = 482, kCutOff = 483, kHoldsNothing = 484, kStopped = 485,
                   kLacksFile = 486, kNotAPackage = 487, kFormatAgain = 488;

// A package's member names, checked by the rules its unpacking on the card follows: every member
// is a plain name in the one folder the package is unpacked into, and none takes the place of
// what else the format puts there (`taken`). `required` names the members the format moves on.
bool CheckMembersForCard(const fs::path& package, const std::vector<CardPackageEntry>& entries,
                         std::span<const char* const> taken, std::span<const char* const> required, std::string* why) {
    for (const CardPackageEntry& entry : entries) {
        if (entry.name.find_first_of("/\\") != std::string::npos) {
            *why = LangText(kSubFolderMember, {package.string(), entry.name});
            return false;
        }
        for (const char* name : taken)
            if (vistrel::SameCardName(entry.name, name)) {
                *why = LangText(kMemberCollides, {package.string(), entry.name, name});
                return false;
            }
    }
    for (const char* name : required) {
        bool found = false;
        for (const CardPackageEntry& entry : entries) found = found || vistrel::SameCardName(entry.name, name);
        if (!found) {
            *why = LangText(kLacksSystemFile, {package.string(), name});
            return false;
        }
    }
    return true;
}

// The names of what lies at the top of the folder held open as `fd`, for the text of a format cut
// off after the wipe; "nothing" when it is empty.
std::string TopLevelNames(int fd) {
    std::string names;
    for (const vistrel::CardEntry& entry : vistrel::ListCardFolder(fd))
        names += (names.empty() ? "" : ", ") + Quoted(entry.name);
    return names.empty() ? LangText(kHoldsNothing) : names;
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
    else if (mib >= 10.0)
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    else
        std::snprintf(text, sizeof text, "%.2f MiB", mib);
    return text;
}

}  // namespace

std::string CardRefusalText(CardWriteRefusal refusal, const fs::path& root, const platform::VolumeInfo& volume,
                            const fs::path& mountInside) {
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
    case CardWriteRefusal::OtherFileSystem: return LangText(kOtherFileSystem);
    case CardWriteRefusal::OtherLabel: return LangText(kOtherLabel);
    case CardWriteRefusal::OtherSize: return LangText(kOtherSize);
    case CardWriteRefusal::RootIsLink: return LangText(kRootIsLink, {r});
    case CardWriteRefusal::ReadOnly: return LangText(kReadOnly, {r});
    case CardWriteRefusal::MountInside: return LangText(kMountInside, {r, mountInside.string()});
    case CardWriteRefusal::OtherFolder: return LangText(kOtherFolder);
    case CardWriteRefusal::TooSmall: break;  // CardTooSmallText names the sizes
    }
    return LangText(kTooSmall, {r, SizeText(volume.totalBytes), "?"});
}

std::string CardChangedText(CardWriteRefusal refusal, const ConfirmedCard& card, bool beforeWipe) {
    const CardCheck now = CardCheck::Of(card.Root(), {});
    return LangText(kChanged, {card.Root().string(),
                               CardRefusalText(refusal, card.Root(),
                                               now.refusal == CardWriteRefusal::NoVolume ? card.Volume() : now.volume,
                                               now.mountInside),
                               LangText(beforeWipe ? kNothingDeleted : kNothingWritten)});
}

std::string CardTooSmallText(const ConfirmedCard& card, std::uint64_t needBytes) {
    return LangText(kTooSmall, {card.Root().string(), SizeText(card.Volume().totalBytes), SizeText(needBytes)});
}

CardRootCheck CheckCardRoot(const fs::path& root, const fs::path& programFolder) {
    CardCheck check = CardCheck::Of(root, programFolder);
    CardRootCheck out;
    out.ok = check.Ok();
    out.refusal = check.refusal;
    out.why = CardRefusalText(check.refusal, root, check.volume, check.mountInside);
    out.root = root;
    out.volume = check.volume;
    out.card = std::move(check.card);
    return out;
}

bool RecheckCard(const ConfirmedCard& confirmed, const fs::path& programFolder, std::string* why) {
    const CardWriteRefusal refusal = CheckCardAgain(confirmed, programFolder);
    if (refusal == CardWriteRefusal::None) return true;
    *why = CardChangedText(refusal, confirmed, true);
    return false;
}

std::uint64_t FormatPlan::PeakBytes(std::uint64_t blockSize) const {
    const std::uint64_t block = blockSize > 0 ? blockSize : 1;
    auto whole = [&](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
    // The folders System, System/Programs, System/Programs/Updates, Vistrel, Vistrel/Map and
    // Records take a block each.
    std::uint64_t peak = 6 * block + recordAreaBytes;
    for (const std::uint64_t bytes : files) peak += whole(bytes);
    return peak;
}

std::uint64_t RecordAreaBytes(std::int32_t recordFileBlocks) {
    // The smallest free room in whole MiB for which the fill makes its first file.
    std::int32_t mib = FORMAT_RESERVE_MIB;
    while (RecordFileCount(mib, recordFileBlocks) < 1) ++mib;
    return std::uint64_t(mib) << 20;
}

bool CheckFormatSources(const fs::path& programFolder, std::string* why, FormatPlan* plan,
                        std::int32_t recordFileBlocks) {
    FormatPlan made;
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        const fs::path file = programFolder / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            *why = LangText(kLacksFile, {file.string()});
            return false;
        }
        made.files.push_back(fs::file_size(file, ec));
    }
    // The packages are read through by the unpacking's own rules, writing nothing, bounded by the
    // package limits alone (a used card is full before its wipe; its size is compared below).
    for (const char* name : {kProgramPackageName, kMapPackageName}) {
        const fs::path package = programFolder / name;
        const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<CardPackageEntry> entries;
        PackageError error;
        const bool read = fd >= 0 && ReadPackageThrough(fd, package, PackageLimits{}, &entries, &error);
        if (fd < 0) error.what = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        if (!read) {
            *why = LangText(kNotAPackage, {package.string(), error.what});
            return false;
        }
        // The program package is unpacked into Vistrel beside the copies and the Map folder; the
        // map package into the empty Vistrel/Map.
        const bool program = std::string(name) == kProgramPackageName;
        static constexpr const char* kBesideProgramMembers[] = {kProgramPackageName, kUpdaterFileName, kMapPackageName,
                                                                "Map"};
        if (program ? !CheckMembersForCard(package, entries, kBesideProgramMembers, kSystemFileNames, why)
                    : !CheckMembersForCard(package, entries, {}, {}, why))
            return false;
        for (const CardPackageEntry& entry : entries) made.files.push_back(entry.size);
    }
    made.recordAreaBytes = RecordAreaBytes(recordFileBlocks);
    if (plan) *plan = std::move(made);
    return true;
}

bool CardTooSmall(const ConfirmedCard& card, const FormatPlan& plan) {
    return vistrel::CardTooSmall(card, plan.PeakBytes(card.BlockSize()));
}

std::string CardTooSmallText(const ConfirmedCard& card, const FormatPlan& plan) {
    return CardTooSmallText(card, plan.PeakBytes(card.BlockSize()));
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

CardPreparation PrepareCard(const ConfirmedCard& confirmed, const fs::path& programFolder, const FormatPlan& plan,
                            const std::function<bool()>& stopRequested) {
    CardPreparation out;
    std::vector<CardFormatFailure>& failures = out.failures;
    auto fail = [&](CardFormatStep step, std::string detail) { failures.push_back({step, std::move(detail)}); };
    const fs::path& root = confirmed.Root();
    auto stopped = [&] {
        if (!stopRequested || !stopRequested()) return false;
        fail(CardFormatStep::Stopped, LangText(kStopped, {root.string()}));
        return true;
    };
    std::string changed;
    if (!RecheckCard(confirmed, programFolder, &changed)) {
        fail(CardFormatStep::Check, changed);
        return out;
    }
    // The program folder is checked again by the unpacking's rules (it may have changed while the
    // question waited), and a card that cannot hold what the format writes at its peak is refused
    // before anything is deleted: wiped first, it would be left half made.
    FormatPlan now;
    std::string why;
    if (!CheckFormatSources(programFolder, &why, &now)) {
        fail(CardFormatStep::Check, why + " " + LangText(kNothingDeleted));
        return out;
    }
    now.recordAreaBytes = plan.recordAreaBytes;
    if (CardTooSmall(confirmed, now)) {
        fail(CardFormatStep::Check, CardTooSmallText(confirmed, now));
        return out;
    }
    if (stopped()) return out;
    // 1. Wipe: everything below the root held open since the confirmation (never reached by its
    // path again, so another card put at the same place is not what is wiped); the root stays.
    out.wiped = true;
    if (!WipeFolder(confirmed.RootFd(), &out.deleted))
        fail(CardFormatStep::Wipe, LangText(kWipeIncomplete, {root.string(), std::to_string(out.deleted)}));
    if (stopped()) return out;

    // Every folder and file below is reached from the card's root held open since the
    // confirmation, following no link and entering no other file system (CardWriteFolder,
    // ExtractPackage into a held folder, MoveFile between held folders): nothing lands outside
    // the card, on a file system mounted inside it, or on another card mounted in its place.
    auto reach = [&](std::initializer_list<const char*> parts) {
        auto reached = std::make_unique<CardWriteFolder>(confirmed.RootFd(), root, parts, true);
        if (!reached->Ok()) fail(CardFormatStep::Create, reached->Why());
        return reached;
    };
    auto extract = [&](const CardWriteFolder& from, const char* package, const CardWriteFolder& into) {
        PackageError error;
        if (!from.Ok() || !into.Ok()) {
            fail(CardFormatStep::Extract,
                 "cannot unpack " + Quoted(package) + ": " + (from.Ok() ? into.Why() : from.Why()));
            return;
        }
        const std::string name = from.EntryName(package);
        const int packageFd = OpenBeneath(from.Fd(), name.c_str(), O_RDONLY);
        if (packageFd < 0)
            fail(CardFormatStep::Extract, "cannot open " + Quoted(from.Path() / name) + ": " + std::strerror(errno));
        else if (!ExtractPackage(packageFd, from.Path() / name, into.Fd(), into.Path(), &error))
            fail(CardFormatStep::Extract, error.what + (error.where.empty() ? "" : " (" + error.where + ")"));
        if (packageFd >= 0) close(packageFd);
    };

    // 2. Folders.
    reach({"System"});
    const auto vistrel = reach({"Vistrel"});
    const auto programs = reach({"System", "Programs"});

    // 3. Copies, overwriting.
    for (const char* name : {kProgramPackageName, kUpdaterFileName, kMapPackageName}) {
        if (stopped()) return out;
        const CardFileResult copied = CopyOnto(*vistrel, name, programFolder / name);
        if (!copied.ok) fail(CardFormatStep::Copy, "cannot copy " + Quoted(programFolder / name) + ": " + copied.what);
    }

    // 4. The program package.
    if (stopped()) return out;
    extract(*vistrel, kProgramPackageName, *vistrel);
    if (stopped()) return out;

    // 5. The recorder's system files.
    for (const char* name : kSystemFileNames) {
        const CardFileResult moved = vistrel->MoveFile(name, *programs);
        if (!moved.ok) fail(CardFormatStep::Move, "cannot move " + Quoted(vistrel->Path() / name) + ": " + moved.what);
    }

    // 6. Updates and map folders.
    reach({"System", "Programs", "Updates"});
    const auto map = reach({"Vistrel", "Map"});

    // 7. The map package.
    if (stopped()) return out;
    extract(*vistrel, kMapPackageName, *map);
    return out;
}

bool CardPreparation::Refused() const {
    return !wiped && !failures.empty() && failures.front().step == CardFormatStep::Check;
}

std::string CutOffText(const ConfirmedCard& card, const CardPreparation& prepared) {
    return LangText(kCutOff, {card.Root().string(), std::to_string(prepared.deleted), TopLevelNames(card.RootFd())});
}

std::string FormatAgainText(const ConfirmedCard& card) {
    return LangText(kFormatAgain, {card.Root().string(), TopLevelNames(card.RootFd())});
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
