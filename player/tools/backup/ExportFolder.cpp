/*
 * Picks the folder that exports go to. The user's configured videos folder is tried first, then
 * the home folder, and the first that exists, belongs to the effective user and can be written
 * wins. Each candidate turned down leaves its reason in the result, and the chosen folder stays
 * empty when neither passes.
 */
#include "ExportFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string HomeFolder() {
    std::string home = Environment("HOME");
    // An unset HOME and an empty one look the same here, so both fall back to the password entry
    // of the effective user.
    if (home.empty())
        if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) home = entry->pw_dir;
    return home;
}

std::string XdgVideosFolder() {
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') config = HomeFolder() + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line, folder;
    const std::string key = "XDG_VIDEOS_DIR=\"";
    // The file's own form: one quoted value, "$HOME/..." or an absolute path; the last wins.
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const std::size_t end = line.find('"', key.size());
        if (end == std::string::npos) continue;
        std::string value = line.substr(key.size(), end - key.size());
        // "$HOME/Videos" has '/' at index 5 and is expanded; "$HOMEX/a" has 'X' there, falls to
        // the next test and is dropped because it does not begin with '/'.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = HomeFolder() + value.substr(5);
        else if (value.empty() || value.front() != '/')
            continue;
        folder = value;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool IsOwnWritableFolder(const std::string& folder, std::string* why) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by the folder it leads to.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    // A volume another user mounted holds that user's folders, even where this user could
    // write into them (root, or a folder left open to all).
    if (info.st_uid != ::geteuid()) {
        *why = folder + " belongs to another user";
        return false;
    }
    struct statvfs volume {};
    if (::access(folder.c_str(), W_OK) != 0 ||
        (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY))) {
        *why = folder + " cannot be written";
        return false;
    }
    return true;
}

ExportFolderChoice ChooseExportFolder() {
    ExportFolderChoice choice;
    std::string why;
    for (const std::string& folder : {XdgVideosFolder(), HomeFolder()}) {
        // An unknown folder is passed over without a refusal, as there is no path to report.
        if (folder.empty()) continue;
        if (IsOwnWritableFolder(folder, &why)) {
            choice.folder = folder;
            return choice;
        }
        choice.refused.push_back(why);
    }
    return choice;
}
