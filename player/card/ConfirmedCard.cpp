#include "ConfirmedCard.h"

#include "CardFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return (ec ? path : out).lexically_normal();
}

bool SamePath(const fs::path& a, const fs::path& b) {
    const fs::path ca = Canonical(a), cb = Canonical(b);
    return ca == cb || (ca / "").lexically_normal() == (cb / "").lexically_normal();
}

std::optional<CardFolderIdentity> IdentityOfFd(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return CardFolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<CardFolderIdentity> IdentityOfPath(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return CardFolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

CardCheck CardCheck::Of(const fs::path& root, const fs::path& programFolder) {
    CardCheck check;
    check.root = root;
    auto refuse = [&](CardWriteRefusal why) {
        check.refusal = why;
        return check;
    };
    if (root.empty()) return refuse(CardWriteRefusal::NoCardChosen);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return refuse(CardWriteRefusal::NotAFolder);
    const std::optional<platform::VolumeInfo> volume = platform::Volumes().VolumeOf(root);
    if (!volume) return refuse(CardWriteRefusal::NoVolume);
    check.volume = *volume;
    if (!SamePath(volume->mountPoint, root)) return refuse(CardWriteRefusal::NotMountRoot);
    switch (platform::CardRefusalOf(*volume)) {
    case platform::CardRefusal::None: break;
    case platform::CardRefusal::SystemDisk: return refuse(CardWriteRefusal::SystemDisk);
    case platform::CardRefusal::FixedVolume: return refuse(CardWriteRefusal::FixedVolume);
    case platform::CardRefusal::SystemUnknown: return refuse(CardWriteRefusal::SystemUnknown);
    case platform::CardRefusal::NoVolume: return refuse(CardWriteRefusal::NoVolume);
    }
    if (!programFolder.empty()) {
        const std::optional<platform::VolumeInfo> programVolume = platform::Volumes().VolumeOf(programFolder);
        if ((programVolume && SamePath(programVolume->mountPoint, volume->mountPoint)) ||
            platform::IsPathWithin(Canonical(programFolder), Canonical(root)))
            return refuse(CardWriteRefusal::HoldsProgram);
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::optional<CardFolderIdentity> folder = IdentityOfFd(fd);
    if (!folder) {
        if (fd >= 0) ::close(fd);
        return refuse(CardWriteRefusal::NotAFolder);
    }
    ConfirmedCard card;
    card.m_root = root;
    card.m_volume = *volume;
    card.m_folder = *folder;
    card.m_rootFd = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
    check.card = std::move(card);
    check.refusal = CardWriteRefusal::None;
    return check;
}

CardWriteRefusal CheckCardAgain(const ConfirmedCard& card, const fs::path& programFolder) {
    const CardCheck now = CardCheck::Of(card.m_root, programFolder);
    if (!now.Ok()) return now.refusal;
    const platform::VolumeInfo& was = card.m_volume;
    const platform::VolumeInfo& is = now.volume;
    if (is.device != was.device) return CardWriteRefusal::OtherDevice;
    if (!SamePath(is.mountPoint, was.mountPoint)) return CardWriteRefusal::OtherMountRoot;
    // The medium itself: another card in the same slot has the device and mount point.
    if (is.fileSystemUuid != was.fileSystemUuid || is.totalBytes != was.totalBytes || is.label != was.label)
        return CardWriteRefusal::OtherMedium;
    // The folder at the root's path now, and the one held open since the confirmation.
    if (!(now.card->Folder() == card.m_folder) || IdentityOfPath(card.m_root) != IdentityOfFd(card.RootFd()))
        return CardWriteRefusal::OtherFolder;
    return CardWriteRefusal::None;
}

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
    if (!LooksLikeCard(volume) || volume.totalBytes <= smallestBytes) return {};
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

fs::path FindCardToPlay(std::uint64_t smallestBytes) {
    for (const platform::VolumeInfo& volume : platform::Volumes().ListVolumes())
        if (!CardRecordingToPlay(volume, smallestBytes).empty()) return volume.mountPoint;
    return {};
}
