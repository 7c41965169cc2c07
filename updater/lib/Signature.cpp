#include "Signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "updatecommon/UpdateRecord.h"

namespace vistrel {

namespace {

bool InitSodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// The signed message: the prefix, then the whole file, read through one open of it.
std::optional<std::vector<std::uint8_t>> ReadMessage(const std::filesystem::path& file, const std::string& prefix,
                                                     std::uint64_t maxBytes, std::string* why) {
    auto fail = [&](const std::string& what) {
        if (why) *why = file.string() + ": " + what;
        return std::nullopt;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) return fail("too large (more than " + std::to_string(maxBytes) + " bytes)");
    std::vector<std::uint8_t> message(prefix.size() + size);
    std::memcpy(message.data(), prefix.data(), prefix.size());
    std::size_t done = prefix.size();
    while (done < message.size()) {
        const ssize_t got = ::read(fd, message.data() + done, message.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(got < 0 ? std::strerror(errno) : "shorter than it was");
        done += static_cast<std::size_t>(got);
    }
    std::uint8_t more = 0;
    if (::read(fd, &more, 1) != 0) return fail("changed while it was read");
    return message;
}

// A sealed memory file holding bytes; -1 on failure.
int SealedCopy(const std::uint8_t* bytes, std::size_t size, std::string* why) {
    const int fd = ::memfd_create("vistrel-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        if (why) *why = std::string("no memory file for the package: ") + std::strerror(errno);
        return -1;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    if (done != size || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        if (why) *why = std::string("the package cannot be held: ") + std::strerror(errno ? errno : ENOSPC);
        ::close(fd);
        return -1;
    }
    return fd;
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

std::optional<UpdatePublicKey> BuiltInUpdateKey() {
    if (!UpdatesSetUp()) return std::nullopt;
    const auto bytes = DecodeBase64(BuiltInUpdateKeyText());
    UpdatePublicKey key{};
    if (!bytes || bytes->size() != key.size()) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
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

std::string SignedPrefix(const std::string& version, const std::string& fileName) {
    return "VERSION=" + version + "\nFILE=" + fileName + "\n";
}

VerifiedPackage::~VerifiedPackage() {
    if (m_fd >= 0) ::close(m_fd);
}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::optional<VerifiedPackage> VerifyPackage(const std::filesystem::path& file, const std::string& version,
                                             const std::string& fileName, const std::string& signatureBase64,
                                             const UpdatePublicKey& key, std::uint64_t maxBytes, std::string* why) {
    if (!InitSodium()) {
        if (why) *why = "libsodium cannot start";
        return std::nullopt;
    }
    const auto signature = DecodeBase64(signatureBase64);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        if (why) *why = "no valid signature";
        return std::nullopt;
    }
    const std::string prefix = SignedPrefix(version, fileName);
    const auto message = ReadMessage(file, prefix, maxBytes, why);
    if (!message) return std::nullopt;
    if (crypto_sign_verify_detached(signature->data(), message->data(), message->size(), key.data()) != 0) {
        if (why) *why = "the signature does not match";
        return std::nullopt;
    }
    const int fd = SealedCopy(message->data() + prefix.size(), message->size() - prefix.size(), why);
    if (fd < 0) return std::nullopt;
    return VerifiedPackage(fd);
}

std::string SignPackage(const std::filesystem::path& file, const std::string& version, const std::string& fileName,
                        const std::vector<std::uint8_t>& secretKey, std::string* why) {
    if (!InitSodium() || secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        if (why) *why = "not a secret key";
        return {};
    }
    const auto message = ReadMessage(file, SignedPrefix(version, fileName), kMaxPackageBytes, why);
    if (!message) return {};
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message->data(), message->size(), secretKey.data());
    return EncodeBase64(signature);
}

}  // namespace vistrel
