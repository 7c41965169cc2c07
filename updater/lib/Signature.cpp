/*
 * Signs package files and verifies them with libsodium's detached signatures, and converts keys
 * and signatures to and from base64. The signed message is a short text naming version and file,
 * followed by the package's bytes. Signing builds that message in memory. Verifying first copies
 * the package into a file that has no name in any folder, checks that copy and hands out its
 * descriptor, so a later change at the original path cannot alter what was checked.
 */
#include "Signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "updatecommon/UpdateRecord.h"

namespace vistrel {

namespace {

bool InitSodium() {
    // The static runs sodium_init once, even with several threads calling. It returns 1 when the
    // library was already started, hence >= 0 rather than == 0.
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
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Checked before the buffer is allocated, so maxBytes also bounds the memory used here.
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
    // One byte past the measured size must not exist. A file that grew after fstat is refused
    // here, one that shrank ends the loop above early.
    if (::read(fd, &more, 1) != 0) return fail("changed while it was read");
    return message;
}

// Closes its descriptor on every return path; Release hands it to the caller and leaves -1 behind,
// which the destructor ignores.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
    int Release() {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

// Copies exactly `size` bytes from the current offsets, coping with short reads and writes. For
// 150000 bytes with full reads, the reads are 65536, 65536 and 18928. An early end of the source
// returns false without setting errno.
bool CopyAll(int from, int to, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            written += static_cast<std::size_t>(w);
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A file without a name in `folder` (only this process holds it), open for reading and writing.
int UnlinkedFileIn(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only the errors that mean O_TMPFILE is not supported lead to the fallback. Others, such as a
    // full disk or missing permission, go back as -1 with errno intact for the caller's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without O_TMPFILE: a fresh name, removed at once.
    std::string name = (folder / "VistrelUpdate-held-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// Copies `size` bytes from `source` into the file that holds the package, which nothing can write
// afterwards: a sealed memory file up to memoryBytes, else an unlinked file in `folder`, reopened
// for reading only. -1 with the reason on failure.
int HeldCopy(int source, std::uint64_t size, std::uint64_t memoryBytes, const std::filesystem::path& folder,
             std::string* why) {
    // A package of exactly memoryBytes still goes into memory.
    const bool inMemory = size <= memoryBytes;
    FdCloser held{inMemory ? ::memfd_create("vistrel-package", MFD_CLOEXEC | MFD_ALLOW_SEALING)
                           : UnlinkedFileIn(folder)};
    const auto fail = [&](const std::string& what) {
        if (why) *why = what + ": " + std::strerror(errno ? errno : EIO);
        return -1;
    };
    if (held.fd < 0) return fail(inMemory ? "no memory file for the package" : "no private file for the package");
    // Cleared so that a source that ends early, which sets no errno, is reported as EIO instead of
    // some older error.
    errno = 0;
    if (!CopyAll(source, held.fd, size)) return fail("the package cannot be held");
    std::uint8_t more = 0;
    if (::read(source, &more, 1) != 0) {
        if (why) *why = "changed while it was read";
        return -1;
    }
    if (inMemory) {
        // The seals forbid shrinking, growing and writing, and F_SEAL_SEAL forbids changing the
        // set of seals. They can be added only now, after the copy, because they would stop the
        // copy's own writes.
        if (::fcntl(held.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return fail("the package cannot be held");
        return held.Release();
    }
    // The only descriptor left is one for reading.
    const std::string self = "/proc/self/fd/" + std::to_string(held.fd);
    // Opening through /proc reaches the file although it has no name, and gives a new read-only
    // descriptor with its own offset at 0. The writable one is closed by `held` on return.
    const int reading = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reading < 0) return fail("the package cannot be held");
    return reading;
}

// Checks the signature over prefix + the `size` bytes of `held`, mapped right behind the prefix so
// that the bytes checked are those the file holds, without a copy in memory.
bool VerifyHeld(int held, std::uint64_t size, const std::string& prefix, const std::vector<std::uint8_t>& signature,
                const UpdatePublicKey& key) {
    // mmap refuses a length of 0, so for an empty package the message is the prefix alone.
    if (size == 0)
        return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(prefix.data()),
                                           prefix.size(), key.data()) == 0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the prefix up to whole pages because a file can be mapped only at a page boundary.
    // With 4096-byte pages, a 40-byte prefix gives a span of 4096: the prefix is placed at offset
    // 4056 and the package starts at 4096, so the two are contiguous.
    const std::size_t prefixSpan = (prefix.size() + page - 1) / page * page;
    const std::size_t span = prefixSpan + static_cast<std::size_t>(size);
    // Reserves the whole span first. MAP_FIXED below then replaces only pages of this region, and
    // a single munmap frees both parts.
    void* region = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    auto* base = static_cast<unsigned char*>(region);
    std::memcpy(base + prefixSpan - prefix.size(), prefix.data(), prefix.size());
    bool ok = ::mmap(base + prefixSpan, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_FIXED, held, 0) !=
              MAP_FAILED;
    ok = ok && crypto_sign_verify_detached(signature.data(), base + prefixSpan - prefix.size(), prefix.size() + size,
                                           key.data()) == 0;
    ::munmap(region, span);
    return ok;
}

}  // namespace

// Accepts only standard base64 that fills the whole text. No characters are ignored, so a space or
// line break makes it fail; the caller must trim first. An 88-character signature text decodes to
// 64 bytes.
std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::string& text) {
    if (!InitSodium() || text.empty() || text.size() > 4096) return std::nullopt;
    std::vector<std::uint8_t> out(text.size());
    size_t length = 0;
    const char* end = nullptr;
    // As `end` is passed, libsodium reports success even when it stops before the end of the text;
    // the comparison below turns such a remainder into a failure.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
    InitSodium();
    // The length macro counts the terminating NUL: 64 bytes need 89 characters, cut back to 88
    // below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

// Gives no key when updates are not set up or the built-in text does not decode to exactly the
// key's length, so callers must handle its absence.
std::optional<UpdatePublicKey> BuiltInUpdateKey() {
    if (!UpdatesSetUp()) return std::nullopt;
    const auto bytes = DecodeBase64(BuiltInUpdateKeyText());
    UpdatePublicKey key{};
    if (!bytes || bytes->size() != key.size()) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// Reads only the first line and strips trailing spaces and carriage returns, which the strict
// decoder would reject. `size` is the exact decoded length the caller expects.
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

// Signing and verifying both build the prefix here, so any change to the format invalidates
// existing signatures. Version "1.2" and file "a.zip" give the 23 bytes
// "VERSION=1.2\nFILE=a.zip\n". A signature made for one version or file name therefore does not
// match another.
std::string SignedPrefix(const std::string& version, const std::string& fileName) {
    return "VERSION=" + version + "\nFILE=" + fileName + "\n";
}

VerifiedPackage::~VerifiedPackage() {
    if (m_fd >= 0) ::close(m_fd);
}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

// Decodes the signature before touching the file, then measures, copies and checks in that order.
// `fileName` is the name that was signed and need not match the path in `file`. The result owns
// the descriptor of the copy.
std::optional<VerifiedPackage> VerifyPackage(const std::filesystem::path& file, const std::string& version,
                                             const std::string& fileName, const std::string& signatureBase64,
                                             const UpdatePublicKey& key, std::uint64_t maxBytes, std::string* why,
                                             std::uint64_t memoryBytes) {
    if (!InitSodium()) {
        if (why) *why = "libsodium cannot start";
        return std::nullopt;
    }
    const auto signature = DecodeBase64(signatureBase64);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        if (why) *why = "no valid signature";
        return std::nullopt;
    }
    const auto fail = [&](const std::string& what) {
        if (why) *why = file.string() + ": " + what;
        return std::nullopt;
    };
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the regular-file check then
    // refuses it.
    FdCloser source{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (source.fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) return fail("too large (more than " + std::to_string(maxBytes) + " bytes)");
    std::string heldWhy;
    // A bare file name has no parent path, so a copy too large for memory goes into the current
    // folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    FdCloser held{HeldCopy(source.fd, size, memoryBytes, folder, &heldWhy)};
    if (held.fd < 0) return fail(heldWhy);
    // The check runs on the held copy, not on `source`, so what is returned is exactly what was
    // verified.
    if (!VerifyHeld(held.fd, size, SignedPrefix(version, fileName), *signature, key)) {
        if (why) *why = "the signature does not match";
        return std::nullopt;
    }
    return VerifiedPackage(held.Release());
}

// Returns the signature as base64, or an empty string on failure. The whole message is held in
// memory, so signing needs about as much memory as the package is large.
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
