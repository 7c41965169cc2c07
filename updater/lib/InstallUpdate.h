#pragma once
// Installs verified packages into the program folder. Runs on the calling thread (the updater's
// worker) and is never interrupted: once it has begun replacing files it ends with every file
// replaced or with the folder as it was.
//
// Every package (an open file, read from its start: the verified bytes, never a file read again
// by path) is extracted, in the order given, into one fresh staging folder "UpdateTemp" in the
// program folder (a later member of the same name replaces an earlier one; members that would
// leave the folder make the package fail). When staging holds none of Vistrel, zh_CN.dll and
// zh_TW.dll, nothing is installed. Otherwise `beforeReplace` runs (it ends the running program)
// and each of those files that staging holds is written beside its target and renamed over it;
// a file the packages lack is left as it is. A target that is a symbolic link is replaced by a
// regular file (the link, never the file it points to); the new file takes the mode of the
// regular file it replaces (or that the link pointed to inside the program folder), else 0755
// for the program and 0644 for the others, never writable by group or others. The old files are
// kept until every replacement succeeded; when one fails they are put back and files the update
// added are removed. Staging is removed in every case.
//
// A process killed or a machine switched off half way must not leave a mix of old and new files.
// Before the first replacement a record in the program folder (kInstallRecordName) names the
// version and every file to replace, whether each had an old file, and the size and SHA-256 of the
// new file; it is written and synced, and marked the same way once every replacement is made.
// Only then are the old files removed and VERSION recorded in config.ini, and the record goes
// last. RepairInterruptedInstall, run at the next start of the updater, reads what such a record
// says: unmarked, it puts the old files back (they still lie beside their targets); marked, it
// finishes. Either way the folder is then wholly the old or wholly the new version, with the
// VERSION that belongs to it.
//
// The record is read as untrusted input: a regular file of at most 4096 bytes, opened without
// blocking and without following a link. The repair acts only on what an install leaves: it puts
// back only regular ".<name>.old" files, deletes a file the update added only when it is a
// regular file of the size and hash the record names, and finishes only when every file is the
// new one the record names. Anything else is refused whole, with nothing changed. A record of the
// first format (no sizes and hashes) is repaired by the same rules where they need no hash; one
// that says a file was added is refused, since nothing shows that the file is the update's.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vistrel {

// The last step of each replacement: put `from` (beside the target) in place of `to`.
// Tests inject failures here; the default is rename(2).
using ReplaceStep = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
bool RenameReplace(const std::filesystem::path& from, const std::filesystem::path& to);

struct InstallResult {
    bool ok = false;
    std::string what;                    // the failure, for the status line and the box
    std::vector<std::string> installed;  // names replaced, in order; empty: nothing to install
};

// Runs once the packages were staged and hold something to install; false (with the reason)
// installs nothing.
using BeforeReplace = std::function<bool(std::string* why)>;

// Tests end the process at each of these moments of an install ("unpacked package <n>",
// "record written", "beside <name>" (the new file written beside its target), "replaced <name>",
// "marked", "old files removed", "version recorded") and of a repair ("put back <name>",
// "removed <name>", "old files removed", "version recorded") to show what the next start finds.
using InstallCheckpoint = std::function<void(const std::string& moment)>;

// Installs the packages as `version` (recorded as VERSION in config.ini once every file is in
// place). A failure to record it leaves the marked record for the next start to finish.
// `cancel` (when given) is looked at before each package is unpacked and once more before the
// replacing begins: set, the install ends with nothing installed ("cancelled").
InstallResult InstallUpdate(const std::filesystem::path& programFolder, const std::vector<int>& packages,
                            const std::string& version, const ReplaceStep& replace = RenameReplace,
                            const BeforeReplace& beforeReplace = {}, const InstallCheckpoint& checkpoint = {},
                            const std::atomic<bool>* cancel = nullptr);

struct RepairResult {
    enum class Done {
        Nothing,     // no record: at most the leftovers of an install were removed
        RolledBack,  // the old files are back
        Finished,    // the new files stay and their VERSION is recorded
        Refused,     // the record is not one an install left, or does not fit the folder: nothing changed
        Failed,      // a step failed part way; the record stays for the next start
    };
    Done done = Done::Nothing;
    bool ok = true;
    std::string what;  // Refused, Failed: why, naming the file
};

// Finishes or undoes an install that was cut off, from its record, then removes the record and
// every file an install leaves beside its targets (regular files only). Run by the updater once it
// holds the program folder's lock, before anything else; the main program never runs it (it would
// race an updater). The record goes only once the repair's work is done, so a repair cut off
// itself is finished by the next start.
RepairResult RepairInterruptedInstall(const std::filesystem::path& programFolder,
                                      const InstallCheckpoint& checkpoint = {});

}  // namespace vistrel
