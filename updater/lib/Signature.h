#pragma once
// Ed25519 signatures of update packages (libsodium). The updater accepts a package only with a
// valid detached signature of its bytes by the publisher's key, which is fixed when the updater is
// built; the signing tool makes those signatures from the publisher's secret key.
// Plain functions, any thread.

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

// The key this updater was built with.
UpdatePublicKey BuiltInUpdateKey();

// Reads a key file: its first line is the base64 key (32 bytes public, 64 bytes secret).
std::optional<std::vector<std::uint8_t>> ReadKeyFile(const std::filesystem::path& file, std::size_t size,
                                                     std::string* why);

// True when signatureBase64 is a valid Ed25519 signature of the whole file by key.
bool VerifyFileSignature(const std::filesystem::path& file, const std::string& signatureBase64,
                         const UpdatePublicKey& key, std::string* why);

// The base64 signature of the whole file by the 64-byte secret key; empty on failure.
std::string SignFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& secretKey, std::string* why);

}  // namespace vistrel
