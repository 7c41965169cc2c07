#pragma once
// Where backups and exports go: the user's videos folder (the desktop's XDG videos folder, as
// $XDG_CONFIG_HOME/user-dirs.dirs names it), else the user's home folder. Only a folder the user
// owns and can write is taken: never a volume another user mounted (its folders are that
// user's) nor a read-only one. Any thread; reads the environment and the file system only.
#include <string>
#include <vector>

struct ExportFolderChoice {
    std::string folder;                // where to write; empty when no folder may be written
    std::vector<std::string> refused;  // each folder passed over, with the reason
};

ExportFolderChoice ChooseExportFolder();

// The videos folder that user-dirs.dirs names ("$HOME/..." or an absolute path); empty when it
// names none.
std::string XdgVideosFolder();
// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder();
// Whether exports may be written into `folder`; otherwise `why` says why not.
bool IsOwnWritableFolder(const std::string& folder, std::string* why);
