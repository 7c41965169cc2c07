#pragma once
// File-system operations on packages and card folders, shared by Vistrel and VistrelUpdate.
// All run on the calling thread and keep no state between calls.
#include "CardPackage.h"

#include <cstdint>
#include <filesystem>
#include <optional>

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

// Reads only as much of `package` as its header and table take and checks the sizes the table
// declares against `limits`: no member above the member bound, not more in all than the total
// bound. On success `declared` holds the content's declared length. Writes nothing.
bool CheckPackageLimits(const std::filesystem::path& package, const PackageLimits& limits, std::uint64_t* declared,
                        PackageError* error = nullptr);
bool CheckPackageLimits(int packageFd, const std::filesystem::path& package, const PackageLimits& limits,
                        std::uint64_t* declared, PackageError* error = nullptr);

// Reads `package` through without writing anything: checks the sizes its table declares against
// `limits`, inflates every byte (the members' bytes are discarded as they come) and checks the
// table as ExtractPackage does (count, names, members within the content, nothing past the
// declared length). Bounded by `limits` alone, not by the free space of any folder. On success
// `memberBytes` (when given) holds the sum of the member sizes the table declares.
bool ReadPackageThrough(const std::filesystem::path& package, const PackageLimits& limits,
                        std::uint64_t* memberBytes = nullptr, PackageError* error = nullptr);

// Unpacks every member of `package` into the existing `folder` (`folder` / member name).
// The sizes the table declares are checked against `limits` (by default those for `folder`)
// before anything is written. The package is then inflated into `package` + ".TMP" beside it,
// never past the length the table declares, and that file is removed again in every case. The
// whole table is checked before the first member is written: a package with a lying count or
// size, or with a name that would leave `folder`, writes nothing. True when every member was
// written completely. Each member is written into a new file beside its place and renamed there
// when whole, so a failed member leaves the file it would replace unchanged; a member never
// replaces a symbolic link or a folder.
bool ExtractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                    PackageError* error = nullptr, const std::optional<PackageLimits>& limits = std::nullopt);
// The same for a package already open as `packageFd` (read from its start, never by path; `package`
// names it in errors), inflated into `temp`. The caller keeps and closes `packageFd`.
bool ExtractPackage(int packageFd, const std::filesystem::path& package, const std::filesystem::path& temp,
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

// Deletes everything under `folder` but keeps `folder`: the wipe of a card's mount root.
// Same walk as DeleteTree; refuses "/" and the program's own folder or any folder holding it,
// and, when `expected` is given, a folder that is not that one (the check is made on the open
// folder, so nothing can take the path between the check and the walk). True when `folder` is
// empty afterwards.
bool DeleteTreeContents(const std::filesystem::path& folder,
                        const std::optional<FolderIdentity>& expected = std::nullopt);

// Moves the file `from` to `to` only when `to` does not exist; an existing `to` is never replaced.
bool MoveWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
