#include "Signature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace vistrel {

namespace {

// Packages larger than this are not read into memory to be checked.
constexpr std::uintmax_t kMaxSignedFileBytes = 512u * 1024u * 1024u;

bool InitSodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const std::filesystem::path& file, std::string* why) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxSignedFileBytes) {
        if (why) *why = file.string() + (ec ? ": " + ec.message() : ": too large");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        if (why) *why = file.string() + ": cannot be read";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text) {
    if (!InitSodium() || text.empty() || text.size() > 4096) return std::nullopt;
    std::vector<std::uint8_t> out(text.size());
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
    InitSodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

UpdatePublicKey BuiltInUpdateKey() {
    UpdatePublicKey key{};
    const auto bytes = DecodeBase64(VISTREL_UPDATE_PUBLIC_KEY);
    if (bytes && bytes->size() == key.size()) std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;  // all zero when the build setting is broken: nothing verifies then
}

std::optional<std::vector<std::uint8_t>> ReadKeyFile(const std::filesystem::path& file, std::size_t size,
                                                     std::string* why) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) {
        if (why) *why = file.string() + ": cannot be read";
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    auto bytes = DecodeBase64(line);
    if (!bytes || bytes->size() != size) {
        if (why) *why = file.string() + ": not a base64 key of " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    return bytes;
}

bool VerifyFileSignature(const std::filesystem::path& file, const std::string& signatureBase64,
                         const UpdatePublicKey& key, std::string* why) {
    if (!InitSodium()) {
        if (why) *why = "libsodium cannot start";
        return false;
    }
    const auto signature = DecodeBase64(signatureBase64);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        if (why) *why = "no valid signature";
        return false;
    }
    const auto bytes = ReadWhole(file, why);
    if (!bytes) return false;
    if (crypto_sign_verify_detached(signature->data(), bytes->data(), bytes->size(), key.data()) != 0) {
        if (why) *why = "the signature does not match";
        return false;
    }
    return true;
}

std::string SignFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& secretKey, std::string* why) {
    if (!InitSodium() || secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        if (why) *why = "not a secret key";
        return {};
    }
    const auto bytes = ReadWhole(file, why);
    if (!bytes) return {};
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, bytes->data(), bytes->size(), secretKey.data());
    return EncodeBase64(signature);
}

}  // namespace vistrel
