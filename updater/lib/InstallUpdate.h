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

InstallResult InstallUpdate(const std::filesystem::path& programFolder, const std::vector<int>& packages,
                            const ReplaceStep& replace = RenameReplace, const BeforeReplace& beforeReplace = {});

}  // namespace vistrel
