#pragma once
// File-system operations on packages and card folders, shared by Vistrel and VistrelUpdate.
// All run on the calling thread and keep no state between calls.
#include "CardPackage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// What a package may inflate to, so that a small crafted stream cannot fill the disk: the whole
// inflated content (header, table and members) and any one member. The defaults hold the
// recorder's packages with room to spare; a package of small members may inflate to any
// multiple of its stored size within them.
struct PackageLimits {
    std::uint64_t totalBytes = std::uint64_t(1) << 30;     // 1 GiB
    std::uint64_t memberBytes = std::uint64_t(512) << 20;  // 512 MiB
};
// The limits for writing into `folder`: the defaults, the total lowered to the free space of the
// folder's volume where the volume service knows it.
PackageLimits PackageLimitsFor(const std::filesystem::path& folder);

// Inflates the whole zlib stream in `source` into `target`. More inflated bytes than the total
// of `limits` (by default those for the target's folder), a damaged or truncated stream, or any
// failed read or write gives false and leaves no `target` (an existing `target` is kept
// untouched then).
bool UnzipFile(const std::filesystem::path& source, const std::filesystem::path& target, PackageError* error = nullptr,
               const std::optional<PackageLimits>& limits = std::nullopt);
// The same for a source already open as `sourceFd` (read from its start, never by path; `source`
// names it in errors). The caller keeps and closes `sourceFd`.
bool UnzipFile(int sourceFd, const std::filesystem::path& source, const std::filesystem::path& target,
               PackageError* error = nullptr, const std::optional<PackageLimits>& limits = std::nullopt);

// Reads `package` through without writing anything: inflates every byte (the members' bytes are
// discarded as they come) and checks it by the unpacking's own rules: the header and the table
// before any member (the count, the names, the sizes the table declares against `limits`), the
// members within the content, nothing inflating past the length the table declares. Bounded by
// `limits` alone, not by the free space of any folder. On success `memberBytes` (when given)
// holds the sum of the member sizes the table declares.
bool ReadPackageThrough(const std::filesystem::path& package, const PackageLimits& limits,
                        std::uint64_t* memberBytes = nullptr, PackageError* error = nullptr);
// The same for a package already open as `packageFd` (read from its start, never by path;
// `package` names it in errors); on success `entries` (when given) holds the table.
bool ReadPackageThrough(int packageFd, const std::filesystem::path& package, const PackageLimits& limits,
                        std::vector<CardPackageEntry>* entries, PackageError* error = nullptr);

// Unpacks every member of the package open as `packageFd` into the folder open as `folderFd`
// (member name below it). `package` and `folder` name the two in errors only: nothing is reached
// by path. The package is read through first (ReadPackageThrough, bounded by `limits`, by
// default the defaults with the total lowered to the free space of the folder's file system),
// and every member's place is checked, before anything is written: a damaged package, one with
// a lying count or size, with a name that would leave the folder, or a member whose sub-folder
// is missing, is refused with nothing written. A member's place is reached beneath the folder
// following no symbolic link and entering no other mounted file system; a member never replaces
// a symbolic link or a folder. The package is then inflated once more and each member streamed
// into a new file beside its place, renamed there when whole: a failed member leaves the file
// it would replace unchanged (members written before it stay), and no temporary copy of the
// package is made. True when every member was written completely. The caller keeps and closes
// both descriptors.
bool ExtractPackage(int packageFd, const std::filesystem::path& package, int folderFd,
                    const std::filesystem::path& folder, PackageError* error = nullptr,
                    const std::optional<PackageLimits>& limits = std::nullopt);

// Deletes everything under `folder`, then `folder` itself; true when `folder` was removed.
// What cannot be deleted stays and the walk goes on. Symbolic links are removed, never followed,
// and other mounted file systems below `folder` are not entered. Refuses (touching nothing)
// "/", a mount root, a symbolic link, and the program's own folder or any folder holding it.
bool DeleteTree(const std::filesystem::path& folder);

// A folder as the disk knows it: the device and inode numbers, which stay with the folder when
// it is renamed and change when another folder (or the folder under a mount) takes its path.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};
// The identity of the folder at `folder` itself (a symbolic link is not followed); none when
// there is no folder there.
std::optional<FolderIdentity> IdentityOf(const std::filesystem::path& folder);
// The identity of the folder open as `folderFd`; none when it is not an open folder.
std::optional<FolderIdentity> IdentityOf(int folderFd);

// Deletes everything under `folder` but keeps `folder`: the wipe of a card's mount root.
// Same walk as DeleteTree; refuses "/" and the program's own folder or any folder holding it,
// and, when `expected` is given, a folder that is not that one (the check is made on the open
// folder, so nothing can take the path between the check and the walk). True when `folder` is
// empty afterwards.
bool DeleteTreeContents(const std::filesystem::path& folder,
                        const std::optional<FolderIdentity>& expected = std::nullopt);

// Deletes everything under the folder held open as `folderFd` but keeps the folder: the wipe of a
// card's root, reached through the root held since the card was confirmed and never by path.
// Same walk as DeleteTree (links removed, never followed; no other mounted file system entered,
// also a bind mount of the same one). Refuses "/" and the program's own folder or any folder
// holding it, deleting nothing. `deleted` counts the files and folders that went, whatever the
// result. True when the folder is empty afterwards.
bool WipeFolder(int folderFd, std::uint64_t* deleted);

// Moves the file `from` to `to` only when `to` does not exist; an existing `to` is never replaced.
bool MoveWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
