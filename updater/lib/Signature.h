#pragma once
// Ed25519 signatures of update packages (libsodium). The updater accepts a package only with a
// valid detached signature by the publisher's key, which is fixed when the updater is built; the
// signing tool makes those signatures from the publisher's secret key. Plain functions, any thread.
//
// What a signature covers (the one layout, written down in the README for the publisher): the
// ASCII text "VERSION=<version>\nFILE=<name>\n", where <version> is the description's VERSION
// and <name> the last path part of the package's FILEn address, followed by the package's bytes.
// A package therefore cannot be installed under another version, or in another place of the
// list, than the one it was signed for.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// Standard base64 (with padding); nullopt for anything else.
std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text);
std::string EncodeBase64(const std::vector<std::uint8_t>& bytes);

// The key this build was given; nullopt when it was given none (it takes no updates).
std::optional<UpdatePublicKey> BuiltInUpdateKey();

// Reads a key file: its first line is the base64 key (32 bytes public, 64 bytes secret).
std::optional<std::vector<std::uint8_t>> ReadKeyFile(const std::filesystem::path& file, std::size_t size,
                                                     std::string* why);

// The text a signature covers before the package's bytes.
std::string SignedPrefix(const std::string& version, const std::string& fileName);

// A package whose signature was checked, held as exactly the bytes that were checked, in a file
// that nothing can write any more: up to a few MiB a sealed memory file; beyond that an unlinked
// file in the private temporary folder, open only for reading (it has no name, so nothing else can
// open it). The install reads the package from this descriptor. Move-only; closes its file.
class VerifiedPackage {
public:
    explicit VerifiedPackage(int fd = -1) : m_fd(fd) {}
    ~VerifiedPackage();
    VerifiedPackage(VerifiedPackage&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Packages up to this size are held in memory; larger ones in an unlinked private file.
inline constexpr std::uint64_t kPackageMemoryBytes = 4u * 1024u * 1024u;

// Reads `file` once (at most maxBytes, never through a symbolic link) into the file that will hold
// it (memory up to memoryBytes, else an unlinked file in the folder of `file`, which is the
// private temporary folder) and checks signatureBase64 over the signed layout for version and
// fileName by key, reading the held bytes themselves. On success they are returned; otherwise
// nullopt with the reason in *why.
std::optional<VerifiedPackage> VerifyPackage(const std::filesystem::path& file, const std::string& version,
                                             const std::string& fileName, const std::string& signatureBase64,
                                             const UpdatePublicKey& key, std::uint64_t maxBytes, std::string* why,
                                             std::uint64_t memoryBytes = kPackageMemoryBytes);

// The base64 signature of `file` for version and fileName by the 64-byte secret key; empty on
// failure.
std::string SignPackage(const std::filesystem::path& file, const std::string& version, const std::string& fileName,
                        const std::vector<std::uint8_t>& secretKey, std::string* why);

// The largest package that is read to be signed or checked.
inline constexpr std::uint64_t kMaxPackageBytes = 256u * 1024u * 1024u;

}  // namespace vistrel
