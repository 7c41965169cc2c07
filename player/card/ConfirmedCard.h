#pragma once
// The card as the program knows it, in one place: which volume may be written as a card, the
// card a user confirmed for a format, and the card found to play.
//
// Writing (the format, the card settings, the record-area fill) takes only the mount root of a
// removable volume that is not part of the system disk and does not hold the program folder,
// on a machine whose system disk is known; one check says so and gives the reason when not.
// A card that passed it and was confirmed is held: its root folder stays open from the
// confirmation to the format's last write, and before the wipe and again before the record-area
// fill it is compared with what is in its place now on everything that tells one card from
// another put into the same slot: the device, the mount root, the file system's UUID (a FAT
// card's volume serial), the size, the label and the root folder. A card whose file system
// gives no UUID is compared on the rest.
//
// Reading is not writing: the card to play is the first volume that looks removable, larger
// than 10 MiB, that holds Records/*.rec; the system disk need not be known for that.
//
// No Qt: the reasons are values that each window turns into a text of its language.
#include "package/PackageFiles.h"
#include "platform/BoundedCall.h"
#include "platform/VolumeService.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vistrel {

// Why a card may not be written (None: it may).
enum class CardWriteRefusal {
    None,
    NoCardChosen,     // the root is empty
    NotAFolder,       // nothing, or no folder, at the root
    RootIsLink,       // the root is a symbolic link
    NoVolume,         // no mounted volume holds it
    NotMountRoot,     // a folder below a volume's mount root
    FixedVolume,      // not on a removable disk
    SystemDisk,       // on the disk that holds "/" or the program folder
    SystemUnknown,    // the system disk cannot be told apart, so no volume is trusted
    HoldsProgram,     // the program's own folder lies on it
    MountInside,      // another file system is mounted inside the card (CardCheck names it)
    ReadOnly,         // the card's file system is mounted read-only
    OtherDevice,      // the confirmed card's place now holds another device
    OtherMountRoot,   // ... or the card is mounted elsewhere
    OtherFileSystem,  // ... or another file system (UUID, a FAT card's serial) is in the same slot
    OtherLabel,       // ... or one of another label
    OtherSize,        // ... or one of another size
    OtherFolder,      // ... or another folder has taken the root's path
    TooSmall,         // the card cannot hold what the format writes
};

// A card that passed the check for writing. Copies share the one open root folder, which is
// closed when the last copy goes.
class ConfirmedCard {
public:
    ConfirmedCard() = default;
    const std::filesystem::path& Root() const { return m_root; }
    const platform::VolumeInfo& Volume() const { return m_volume; }
    const FolderIdentity& Folder() const { return m_folder; }
    // The root folder held open (O_DIRECTORY, no link followed); -1 for an empty card.
    int RootFd() const { return m_rootFd ? *m_rootFd : -1; }
    // The file system's block size (each file takes whole blocks), measured at the confirmation.
    std::uint64_t BlockSize() const { return m_blockSize; }

private:
    friend struct CardCheck;
    friend CardWriteRefusal CheckCardAgain(const ConfirmedCard&, const std::filesystem::path&);
    std::filesystem::path m_root;
    platform::VolumeInfo m_volume;
    FolderIdentity m_folder;
    std::uint64_t m_blockSize = 4096;
    std::shared_ptr<const int> m_rootFd;
};

// The answer of the check for writing: the reason, the volume found (for the texts), and the
// card when the reason is None.
struct CardCheck {
    CardWriteRefusal refusal = CardWriteRefusal::NoCardChosen;
    std::filesystem::path root;
    platform::VolumeInfo volume;
    std::filesystem::path mountInside;  // MountInside: the file system mounted inside the card
    std::optional<ConfirmedCard> card;
    bool Ok() const { return refusal == CardWriteRefusal::None; }

    // The one check for writing `root` as a card; `programFolder` is the running program's.
    static CardCheck Of(const std::filesystem::path& root, const std::filesystem::path& programFolder);
};

// The confirmed card compared with what is in its place now (the check for writing passed
// again, then everything the card is known by). None when it is still the same card.
CardWriteRefusal CheckCardAgain(const ConfirmedCard& card, const std::filesystem::path& programFolder);

// True when `needBytes` do not fit on the card: compared with its total size as confirmed, never
// with its free room (a used card is full until the wipe).
bool CardTooSmall(const ConfirmedCard& card, std::uint64_t needBytes);

// The root of the volume holding `folder`, empty when none holds it.
std::filesystem::path CardRootOf(const std::filesystem::path& folder);

// Reading. A volume the card pages are handed and a card is played from: one that looks removable.
bool LooksLikeCard(const platform::VolumeInfo& volume);
// The first recording of the card at `root`: the first *.rec file (in sorted order) of its
// Records folder, the folder's name matched as every card name is; empty when there is none.
std::filesystem::path FirstCardRecording(const std::filesystem::path& root);
// The first recording of `volume` when it is a card to play: it looks like a card, is larger than
// `smallestBytes` as measured, and holds a recording. Only such a volume's folders are read, on a
// thread of their own within the volume service's bound (a file system that does not answer
// holds no caller, and none at all once `stop` is set); empty otherwise. "From CF Card" and a
// volume's arrival apply the same rule.
std::filesystem::path CardRecordingToPlay(const platform::VolumeInfo& volume, std::uint64_t smallestBytes,
                                          const platform::BoundedCallStop* stop = nullptr);
// The first recording of the first volume (in the volume service's order) that is a card to play;
// empty when none is.
std::filesystem::path FindCardRecordingToPlay(std::uint64_t smallestBytes);
// The root of that volume; empty when none is.
std::filesystem::path FindCardToPlay(std::uint64_t smallestBytes);

}  // namespace vistrel
