/*
 * Decides whether a folder may be written as a card, tells later whether the confirmed card is
 * still the one in its place, and finds a recording to play. The check for writing turns a root
 * path into either a reason for refusal or a card that holds its root folder open. The later
 * comparison runs that whole check again and then sets the fresh answer against the held card. The
 * search for playing shares only the volume service with this: it goes by volume type and size,
 * then reads folders under a time bound.
 */
#include "ConfirmedCard.h"

#include "CardFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Links are resolved as far as the path exists and the rest is kept as written, so a missing path
// still gives a result. On an error the path is only tidied as text.
fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return (ec ? path : out).lexically_normal();
}

// The second comparison evens out a trailing slash: "/media/card" and "/media/card/" differ as
// paths, but both become "/media/card/" once an empty part is appended.
bool SameFolderPath(const fs::path& a, const fs::path& b) {
    const fs::path ca = Canonical(a), cb = Canonical(b);
    return ca == cb || (ca / "").lexically_normal() == (cb / "").lexically_normal();
}

}  // namespace

namespace vistrel {

CardCheck CardCheck::Of(const fs::path& root, const fs::path& programFolder) {
    CardCheck check;
    check.root = root;
    auto refuse = [&](CardWriteRefusal why) {
        check.refusal = why;
        return check;
    };
    if (root.empty()) return refuse(CardWriteRefusal::NoCardChosen);
    struct stat rootStat {};
    // Must come before the folder test below, which follows links and would accept a link to a
    // folder. lstat looks at the link itself.
    if (::lstat(root.c_str(), &rootStat) == 0 && S_ISLNK(rootStat.st_mode)) return refuse(CardWriteRefusal::RootIsLink);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return refuse(CardWriteRefusal::NotAFolder);
    const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(root);
    if (!volume) return refuse(CardWriteRefusal::NoVolume);
    // Stored before the remaining tests, so that a refusal from here on still carries the volume
    // for the texts.
    check.volume = *volume;
    if (!SameFolderPath(volume->mountPoint, root)) return refuse(CardWriteRefusal::NotMountRoot);
    switch (platform::CardRefusalOf(*volume)) {
    case platform::CardRefusal::None: break;
    case platform::CardRefusal::SystemDisk: return refuse(CardWriteRefusal::SystemDisk);
    case platform::CardRefusal::FixedVolume: return refuse(CardWriteRefusal::FixedVolume);
    case platform::CardRefusal::SystemUnknown: return refuse(CardWriteRefusal::SystemUnknown);
    case platform::CardRefusal::NoVolume: return refuse(CardWriteRefusal::NoVolume);
    }
    // An empty program folder skips this test. Otherwise either match refuses: the same mount
    // point, or a program path that lies below the root.
    if (!programFolder.empty()) {
        const std::optional<platform::VolumeInfo> programVolume = platform::Volumes().VolumeOf(programFolder);
        if ((programVolume && SameFolderPath(programVolume->mountPoint, volume->mountPoint)) ||
            platform::IsPathWithin(Canonical(programFolder), Canonical(root)))
            return refuse(CardWriteRefusal::HoldsProgram);
    }
    // A file system mounted inside the card (a folder of the system disk bound into it) would
    // receive what the format writes there: refused, named.
    for (const platform::VolumeInfo& other : platform::Volumes().ListVolumes())
        if (!SameFolderPath(other.mountPoint, volume->mountPoint) &&
            platform::IsPathWithin(Canonical(other.mountPoint), Canonical(volume->mountPoint))) {
            check.mountInside = other.mountPoint;
            return refuse(CardWriteRefusal::MountInside);
        }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::optional<FolderIdentity> folder = IdentityOf(fd);
    if (!folder) {
        if (fd >= 0) ::close(fd);
        return refuse(CardWriteRefusal::NotAFolder);
    }
    struct statvfs vfs {};
    const bool measured = ::fstatvfs(fd, &vfs) == 0;
    // A failed measurement does not refuse the card: the block size then keeps its default of
    // 4096.
    if (measured && (vfs.f_flag & ST_RDONLY)) {
        ::close(fd);
        return refuse(CardWriteRefusal::ReadOnly);
    }
    ConfirmedCard card;
    card.m_root = root;
    card.m_volume = *volume;
    card.m_folder = *folder;
    if (measured && (vfs.f_frsize > 0 || vfs.f_bsize > 0))
        card.m_blockSize = vfs.f_frsize > 0 ? vfs.f_frsize : vfs.f_bsize;
    // From here the descriptor belongs to the card and its copies, and the last one to go closes
    // it. The early returns above have to close it by hand.
    card.m_rootFd = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
    check.card = std::move(card);
    // Set only once the card is in place, so an Ok answer always has a card; CheckCardAgain
    // dereferences it relying on that.
    check.refusal = CardWriteRefusal::None;
    return check;
}

// The first difference found gives the reason, so the order of the comparisons matters: a card
// with another device and another label is reported as OtherDevice.
CardWriteRefusal CheckCardAgain(const ConfirmedCard& card, const fs::path& programFolder) {
    const platform::VolumeInfo& was = card.m_volume;
    const CardCheck now = CardCheck::Of(card.m_root, programFolder);
    if (!now.Ok()) {
        // The root is no card now; the card itself may be mounted at another place.
        if (!was.device.empty())
            for (const platform::VolumeInfo& other : platform::Volumes().ListVolumes())
                if (other.device == was.device && other.fileSystemUuid == was.fileSystemUuid &&
                    other.label == was.label && other.totalBytes == was.totalBytes &&
                    !SameFolderPath(other.mountPoint, was.mountPoint))
                    return CardWriteRefusal::OtherMountRoot;
        return now.refusal;
    }
    const platform::VolumeInfo& is = now.volume;
    if (is.device != was.device) return CardWriteRefusal::OtherDevice;
    if (!SameFolderPath(is.mountPoint, was.mountPoint)) return CardWriteRefusal::OtherMountRoot;
    // The medium itself, as known at the confirmation: another card in the same slot has the
    // device and the mount point.
    if (is.fileSystemUuid != was.fileSystemUuid) return CardWriteRefusal::OtherFileSystem;
    if (is.label != was.label) return CardWriteRefusal::OtherLabel;
    if (is.totalBytes != was.totalBytes) return CardWriteRefusal::OtherSize;
    // The folder at the root's path now against the one held open since the confirmation.
    if (now.card->Folder() != card.m_folder) return CardWriteRefusal::OtherFolder;
    return CardWriteRefusal::None;
}

// A need equal to the total size still fits: with 1073741824 bytes on the card, that many pass and
// one more is too small.
bool CardTooSmall(const ConfirmedCard& card, std::uint64_t needBytes) { return needBytes > card.Volume().totalBytes; }

fs::path CardRootOf(const fs::path& folder) {
    const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(folder);
    return volume ? volume->mountPoint : fs::path();
}

bool LooksLikeCard(const platform::VolumeInfo& volume) { return volume.type == platform::VolumeType::Removable; }

fs::path FirstCardRecording(const fs::path& root) {
    if (root.empty()) return {};
    const std::optional<std::string> records = CardFolder(root.string()).FindFolder("Records");
    if (!records) return {};
    const std::vector<std::string> files = CardFolder(*records).FilesEndingWith(".rec");
    return files.empty() ? fs::path() : fs::path(files.front());
}

fs::path CardRecordingToPlay(const platform::VolumeInfo& volume, std::uint64_t smallestBytes,
                             const platform::BoundedCallStop* stop) {
    // Decided from the volume's data alone, before any folder is touched. A volume of exactly
    // `smallestBytes` is left out.
    if (!LooksLikeCard(volume) || volume.totalBytes <= smallestBytes) return {};
    // The result is shared and the mount point copied because the call may still be running after
    // this function has given up on it; references to locals would dangle. For the same reason the
    // result is read only when the call finished in time.
    auto found = std::make_shared<fs::path>();
    if (!platform::CallWithin([found, root = volume.mountPoint] { *found = FirstCardRecording(root); },
                              platform::kFileSystemBound, stop))
        return {};
    return *found;
}

fs::path FindCardRecordingToPlay(std::uint64_t smallestBytes) {
    for (const platform::VolumeInfo& volume : platform::Volumes().ListVolumes())
        if (fs::path recording = CardRecordingToPlay(volume, smallestBytes); !recording.empty()) return recording;
    return {};
}

// Applies the same test in the same order as FindCardRecordingToPlay, so both settle on the same
// volume as long as volumes and their contents stay unchanged.
fs::path FindCardToPlay(std::uint64_t smallestBytes) {
    for (const platform::VolumeInfo& volume : platform::Volumes().ListVolumes())
        if (!CardRecordingToPlay(volume, smallestBytes).empty()) return volume.mountPoint;
    return {};
}

}  // namespace vistrel
