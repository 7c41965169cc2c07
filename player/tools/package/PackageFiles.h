#pragma once
// File-system operations on packages and card folders, shared by Vistrel and VistrelUpdate.
// All run on the calling thread and keep no state between calls.
#include "CardPackage.h"

#include <filesystem>

// Inflates the whole zlib stream in `source` into `target`. The inflated bytes may be at most
// ten times the stored size; more, a damaged or truncated stream, or any failed read or write
// gives false and leaves no `target` (an existing `target` is kept untouched then).
bool UnzipFile(const std::filesystem::path& source, const std::filesystem::path& target, PackageError* error = nullptr);
// The same for a source already open as `sourceFd` (read from its start, never by path; `source`
// names it in errors). The caller keeps and closes `sourceFd`.
bool UnzipFile(int sourceFd, const std::filesystem::path& source, const std::filesystem::path& target,
               PackageError* error = nullptr);

// Unpacks every member of `package` into the existing `folder` (`folder` / member name).
// The package is inflated into `package` + ".TMP" beside it, which is removed again in every
// case. The whole table is checked before the first member is written: a package with a lying
// count or size, or with a name that would leave `folder`, writes nothing. True when every
// member was written completely. Each member is written into a new file beside its place and
// renamed there when whole, so a failed member leaves the file it would replace unchanged; a
// member never replaces a symbolic link or a folder.
bool ExtractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                    PackageError* error = nullptr);
// The same for a package already open as `packageFd` (read from its start, never by path; `package`
// names it in errors), inflated into `temp`. The caller keeps and closes `packageFd`.
bool ExtractPackage(int packageFd, const std::filesystem::path& package, const std::filesystem::path& temp,
                    const std::filesystem::path& folder, PackageError* error = nullptr);

// Deletes everything under `folder`, then `folder` itself; true when `folder` was removed.
// What cannot be deleted stays and the walk goes on. Symbolic links are removed, never followed,
// and other mounted file systems below `folder` are not entered. Refuses (touching nothing)
// "/", a mount root, a symbolic link, and the program's own folder or any folder holding it.
bool DeleteTree(const std::filesystem::path& folder);

// Deletes everything under `folder` but keeps `folder`: the wipe of a card's mount root.
// Same walk as DeleteTree; refuses "/" and the program's own folder or any folder holding it.
// True when `folder` is empty afterwards.
bool DeleteTreeContents(const std::filesystem::path& folder);

// Moves the file `from` to `to` only when `to` does not exist; an existing `to` is never replaced.
bool MoveWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
