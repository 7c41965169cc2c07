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
// version and every file to replace, and whether each had an old file; it is written and synced,
// and marked the same way once every replacement is made. Only then are the old files removed
// and VERSION recorded in config.ini, and the record goes last. RepairInterruptedInstall, run at
// the next start of the updater, reads what such a record says: unmarked, it puts the old files
// back (they still lie beside their targets); marked, it finishes. Either way the folder is then
// wholly the old or wholly the new version, with the VERSION that belongs to it.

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

// Tests end the process at each of these moments of an install ("record written", "beside
// <name>" (the new file written beside its target), "replaced <name>", "marked", "old files
// removed", "version recorded") to show what the next start finds.
using InstallCheckpoint = std::function<void(const std::string& moment)>;

// Installs the packages as `version` (recorded as VERSION in config.ini once every file is in
// place). A failure to record it leaves the marked record for the next start to finish.
InstallResult InstallUpdate(const std::filesystem::path& programFolder, const std::vector<int>& packages,
                            const std::string& version, const ReplaceStep& replace = RenameReplace,
                            const BeforeReplace& beforeReplace = {}, const InstallCheckpoint& checkpoint = {});

struct RepairResult {
    enum class Done { Nothing, RolledBack, Finished };
    Done done = Done::Nothing;
    bool ok = true;
    std::string what;  // why the folder could not be repaired (the record then stays)
};

// Finishes or undoes an install that was cut off, from its record, then removes the record and
// every file an install leaves beside its targets. Run by the updater right after it has become
// the only one, before anything else; the main program never runs it (it would race an updater).
RepairResult RepairInterruptedInstall(const std::filesystem::path& programFolder);

}  // namespace vistrel
