#pragma once
// Where the program finds its own files and keeps its temporary ones.
// No Qt in this header.

#include <string>

namespace platform {

// The folder of the running executable, with a trailing "/". config.ini,
// the language files and the Map folder live here. Empty when the
// executable's path cannot be read.
std::string ProgramFolder();

// A folder only the current user can enter, with a trailing "/", created on
// first use: "vistrel" under $XDG_RUNTIME_DIR when that is usable, else
// "vistrel-<uid>" under $TMPDIR (or /tmp). The name is stable per user so
// that the player and the updater find each other's files. A folder of that
// name that is a link, not a folder, or not owned by the user is never used;
// a fresh uniquely named folder is made instead. Empty on failure, with the
// reason in *error when given.
std::string PrivateTempFolder(std::string* error = nullptr);

// The work of PrivateTempFolder for an explicit parent folder and name; does
// not remember its result.
std::string PreparePrivateFolder(const std::string& parent, const std::string& name, std::string* error = nullptr);

}  // namespace platform
