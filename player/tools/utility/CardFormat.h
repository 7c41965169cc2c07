#pragma once
// The card format's work that needs no window: which card may be wiped, what the program folder
// must hold before anything is deleted, the preparation of the card (wipe, folders, packages,
// system files) and the page's time estimate. The preparation runs on the format page's
// procedure thread; everything else on the user-interface thread.
//
// A card format is the most dangerous thing the program does, so the checks come first and are
// strict: only a removable volume that is not part of the system disk and does not hold the
// program folder, named by its mount root, and only when every package the format copies is
// there and reads as a package, and the card can hold what the format writes. Nothing on the
// card is touched before these checks pass.
#include "card/ConfirmedCard.h"
#include "formatter/CRecordAreaFormatter.h"
#include "package/PackageFiles.h"
#include "platform/VolumeService.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

// What the format copies from the program folder into the card's Vistrel folder.
inline constexpr const char* kProgramPackageName = "Vistrel-CCD V2.0.QVX";
inline constexpr const char* kUpdaterFileName = "VistrelUpdate";
inline constexpr const char* kMapPackageName = "MAP V1.0.QVX";
// Members of the program package moved into System/Programs, in this order.
inline constexpr const char* kSystemFileNames[] = {"INITIAL.SH", "state440", "mpg440.ko",
                                                   "COUNTER.SH", "RecRate",  "m_pcm.ko"};

// Whether `root` may be written as a card (the card library's one check for writing), with the
// reason in the current language when not. `card` is the card to confirm when `ok`.
struct CardRootCheck {
    bool ok = false;
    vistrel::CardWriteRefusal refusal = vistrel::CardWriteRefusal::NoCardChosen;
    std::string why;
    std::filesystem::path root;
    platform::VolumeInfo volume;
    std::optional<vistrel::ConfirmedCard> card;
};
CardRootCheck CheckCardRoot(const std::filesystem::path& root, const std::filesystem::path& programFolder);

// The text of a refusal of `root` on `volume`, in the current language; `mountInside` names the
// file system a MountInside refusal found.
std::string CardRefusalText(vistrel::CardWriteRefusal refusal, const std::filesystem::path& root,
                            const platform::VolumeInfo& volume = {}, const std::filesystem::path& mountInside = {});
// The text of a confirmed card that is no longer the card in its place, ending with what was
// left undone: nothing deleted (`beforeWipe`) or nothing written (before the fill).
std::string CardChangedText(vistrel::CardWriteRefusal refusal, const vistrel::ConfirmedCard& card, bool beforeWipe);
// The text of a card too small for the `needBytes` a format writes.
std::string CardTooSmallText(const vistrel::ConfirmedCard& card, std::uint64_t needBytes);

// The last check before the wipe, of a card the user confirmed: it must pass the check for
// writing again and still be the same card on everything it is known by (CheckCardAgain). On
// refusal `why` says what changed.
bool RecheckCard(const vistrel::ConfirmedCard& confirmed, const std::filesystem::path& programFolder, std::string* why);

// What a format writes before the fill, and the room the fill needs to make its first file.
struct FormatPlan {
    std::vector<std::uint64_t> files;   // the sizes of the three copies and of every package member
    std::uint64_t recordAreaBytes = 0;  // the free room the fill needs for its first file and reserve
    // The room the format needs at its peak on a card of `blockSize`-byte blocks: every file and
    // each of the six folders in whole blocks, then the record area. (The packages are streamed
    // into their members: no temporary file adds to it.)
    std::uint64_t PeakBytes(std::uint64_t blockSize) const;
};

// Every file the format copies exists in `programFolder` as a regular file, and both packages
// pass the unpacking's own rules without anything being written anywhere: read through (every
// member inflated, the table checked, nothing past the declared length), every member a plain
// name, no program member taking the place of a copied file or of the Map folder, the six system
// files among the program package's members. So whatever the unpacking would refuse is refused
// before anything is deleted. On success `plan` (when given) holds what the format writes, with
// record files of `recordFileBlocks` blocks. On failure `why` says which file and what is wrong,
// in the current language.
bool CheckFormatSources(const std::filesystem::path& programFolder, std::string* why, FormatPlan* plan = nullptr,
                        std::int32_t recordFileBlocks = REC_FILE_BLOCKS);
// The free room in whole MiB the record-area fill needs to make its first file.
std::uint64_t RecordAreaBytes(std::int32_t recordFileBlocks);
// True when the card cannot hold the format's peak (compared with its size, not its free room).
bool CardTooSmall(const vistrel::ConfirmedCard& card, const FormatPlan& plan);
std::string CardTooSmallText(const vistrel::ConfirmedCard& card, const FormatPlan& plan);

// The line of the confirmation that names the card about to be wiped.
std::string DescribeCard(const platform::VolumeInfo& volume);
// The volume's label from /dev/disk/by-label, empty when it has none.
std::string VolumeLabel(const std::string& device);

// The steps of the preparation, as its failures name them.
enum class CardFormatStep {
    Check,    // the card was refused before the wipe: nothing was deleted
    Wipe,     // not everything on the card could be deleted
    Create,   // a folder could not be made or reached
    Copy,     // a file of the program folder could not be copied
    Extract,  // a package could not be unpacked
    Move,     // a system file could not be moved into place
    Stopped,  // the program ended the preparation
};

// One step of the preparation that failed.
struct CardFormatFailure {
    CardFormatStep step = CardFormatStep::Check;
    std::string detail;  // what failed and where
};

// What the preparation did.
struct CardPreparation {
    std::vector<CardFormatFailure> failures;
    bool wiped = false;         // the wipe ran: what was on the card is gone as far as `deleted` says
    std::uint64_t deleted = 0;  // files and folders the wipe deleted
    // Refused before the wipe: nothing was deleted and nothing written.
    bool Refused() const;
};

// Steps 1 to 7 of a format on the calling thread, on the card the user confirmed: check it again
// (RecheckCard) and against the room `plan` needs at its peak, wipe it through its root held
// since the confirmation (the root itself is kept), make the folders, copy the packages and the
// updater, unpack the program package, move the system files, make the updates and map folders,
// unpack the map package. Every write is reached from the held root (see CardWriteFolder). A card
// that fails the check again, or that is too small, gives one Check failure and is not touched;
// any other failed step is recorded and the next one runs. The record area is filled afterwards
// by the record-area formatter. `stopRequested`, asked before the wipe and between the steps
// after it, ends the preparation there with one Stopped failure (the program is ending): the
// card is left as a failed format leaves it, and a stop before the wipe deletes nothing.
CardPreparation PrepareCard(const vistrel::ConfirmedCard& confirmed, const std::filesystem::path& programFolder,
                            const FormatPlan& plan, const std::function<bool()>& stopRequested = {});
// The text of a format cut off after the wipe: what the wipe deleted, what the card now holds,
// and that it must be formatted again.
std::string CutOffText(const vistrel::ConfirmedCard& card, const CardPreparation& prepared);
// The text of a card the fill did not complete: what it holds, and that it must be formatted again.
std::string FormatAgainText(const vistrel::ConfirmedCard& card);

// The remaining-time estimate of the format page, fed every five seconds with the formatter's
// counters: N files in all, D files done, B blocks per file, R blocks left in the current file.
class FormatEstimate {
public:
    void Reset() { *this = FormatEstimate(); }
    // The status text when an estimate could be made, otherwise nothing.
    std::optional<std::string> Tick(std::int32_t N, std::int32_t D, std::int32_t B, std::int32_t R);
    bool Started() const { return m_started; }

private:
    bool m_started = false;
    std::int32_t m_fileCount = 0;
    std::int32_t m_filesDone = 0;
    std::int32_t m_blocksPerFile = 0;
    std::int32_t m_written = 0;
};
