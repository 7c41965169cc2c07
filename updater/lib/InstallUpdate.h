#pragma once
// Installs downloaded (and already verified) packages into the program folder.
// Runs on the calling thread (the updater's worker).
//
// Every package is extracted, in the order given, into one fresh staging folder
// "UpdateTemp" in the program folder (a later member of the same name replaces an earlier
// one; members that would leave the folder make the package fail). Then each of Vistrel,
// zh_CN.dll and zh_TW.dll that staging holds is written beside its target and renamed over it;
// a file the packages lack is left as it is. The old files are kept until every replacement
// succeeded and are put back when one fails. Staging is removed in every case.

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
    std::vector<std::string> installed;  // names replaced, in order
};

InstallResult InstallUpdate(const std::filesystem::path& programFolder,
                            const std::vector<std::filesystem::path>& packages,
                            const ReplaceStep& replace = RenameReplace);

}  // namespace vistrel
