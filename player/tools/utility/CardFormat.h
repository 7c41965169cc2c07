#pragma once
// The card format's work that needs no window: which card may be wiped, what the program folder
// must hold before anything is deleted, the preparation of the card (wipe, folders, packages,
// system files) and the page's time estimate. The preparation runs on the format page's
// procedure thread; everything else on the user-interface thread.
//
// A card format is the most dangerous thing the program does, so the checks come first and are
// strict: only a removable volume that is not part of the system disk and does not hold the
// program folder, named by its mount root, and only when every package the format copies is
// there and reads as a package. Nothing on the card is touched before both checks pass.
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

// Whether `root` may be written as a card: the mount root of a removable, non-system volume that
// does not hold `programFolder`, on a machine whose system disk is known. On refusal `why` names
// the reason; `volume` is the volume found and `folder` the root folder's identity on disk.
struct CardRootCheck {
    bool ok = false;
    std::string why;
    std::filesystem::path root;
    platform::VolumeInfo volume;
    FolderIdentity folder;
};
CardRootCheck CheckCardRoot(const std::filesystem::path& root, const std::filesystem::path& programFolder);

// The last check before the wipe, of a card the user confirmed: `confirmed.root` must pass
// CheckCardRoot again, on the same device with the same mount root, and be the same folder (a
// card taken out leaves its mount point behind as a plain folder of another disk). On refusal
// `why` says what changed.
bool RecheckCard(const CardRootCheck& confirmed, const std::filesystem::path& programFolder, std::string* why);

// The card root for a folder the user picked: the mount root of the volume holding it, or
// empty when no volume holds it.
std::filesystem::path CardRootOf(const std::filesystem::path& folder);

// Every file the format copies exists in `programFolder` as a regular file, and both packages
// inflate and hold a valid table. On failure `why` says which file and what is wrong.
bool CheckFormatSources(const std::filesystem::path& programFolder, std::string* why);

// The line of the confirmation that names the card about to be wiped.
std::string DescribeCard(const platform::VolumeInfo& volume);
// The volume's label from /dev/disk/by-label, empty when it has none.
std::string VolumeLabel(const std::string& device);

// One step of the preparation that failed.
struct CardFormatFailure {
    std::string step;    // "check", "wipe", "copy", "extract", "move", "create"
    std::string detail;  // what failed and where
};

// Steps 1 to 7 of a format on the calling thread, on the card the user confirmed: check it again
// (RecheckCard), wipe it (its mount root is kept), make the folders, copy the packages and the
// updater, unpack the program package, move the system files, make the updates and map folders,
// unpack the map package. A card that fails the check again gives one "check" failure and is
// not touched; any other failed step is recorded and the next one runs. The record area is
// filled afterwards by the record-area formatter.
// `stopRequested`, asked before the wipe and between the steps after it, ends the preparation
// there with one "stopped" failure (the program is ending): the card is left as a failed format
// leaves it, and a stop before the wipe deletes nothing.
std::vector<CardFormatFailure> PrepareCard(const CardRootCheck& confirmed, const std::filesystem::path& programFolder,
                                           const std::function<bool()>& stopRequested = {});
// True when `failures` stopped the preparation before anything was deleted.
bool CardRefusedAgain(const std::vector<CardFormatFailure>& failures);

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
