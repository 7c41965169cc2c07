/*
 * Breaks the update record, addresses, versions and package list into checked values, without
 * keeping state between calls. ParseUpdateAddress holds the address rules: IsLoopbackTestAddress
 * and PackageFileName go through it, and ReadPackageList reaches it through PackageFileName.
 * ReadPackageList also asks IsSignatureText about the signatures it reads, while IsNewerVersion
 * lets a server version reach VersionNumber only after IsPlainVersion has accepted it. Malformed
 * input comes back as an ordinary result, such as ok false, an empty string, 0 or nullopt.
 */
#include "UpdateRecord.h"

#include <charconv>
#include <cstddef>

#ifndef VISTREL_UPDATE_PUBLIC_KEY
#define VISTREL_UPDATE_PUBLIC_KEY ""
#endif

namespace vistrel {

std::vector<std::string> SplitUpdateRecord(const std::string& record) {
    std::vector<std::string> parts;
    if (record.empty()) return parts;
    constexpr std::size_t kScanLimit = 128;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < kScanLimit) {
        // The last part is stored only here, when the end of the record is met while pos is still
        // below the limit.
        if (pos >= record.size()) {
            parts.push_back(record.substr(start, pos - start));
            return parts;
        }
        if (record[pos] == ' ') {
            parts.push_back(record.substr(start, pos - start));
            start = pos + 1;
            // The character after a blank is tested only for the end of the record.
            pos += 2;
            // A record that ends in a blank gets a final empty part: "a b " gives "a", "b" and "".
            if (start >= record.size() && start < kScanLimit) {
                parts.push_back(std::string());
                return parts;
            }
            continue;
        }
        ++pos;
    }
    return parts;
}

namespace {

// Neither ':' nor brackets are host characters, so a bracketed IPv6 address is refused, as is a
// host that still holds a colon after the port is cut off.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

UpdateAddress ParseUpdateAddress(const std::string& address) {
    // The fields are filled only after the last check, so an early return hands back the defaults
    // with ok false.
    UpdateAddress out;
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed. They may stand in the path, but IsHostChar refuses them in the host.
    for (char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return out;
    const std::size_t sep = address.find("://");
    if (sep == std::string::npos) return out;
    std::string scheme = address.substr(0, sep);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "http" && scheme != "https") return out;
    const std::size_t hostStart = sep + 3;
    std::size_t pathStart = address.find_first_of("/?#", hostStart);
    if (pathStart == std::string::npos) pathStart = address.size();
    const std::string authority = address.substr(hostStart, pathStart - hostStart);
    if (authority.find('@') != std::string::npos) return out;
    std::string host = authority;
    std::uint16_t port = scheme == "https" ? 443 : 80;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        const std::string portText = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // The number must fill the whole text: "80x" stops early, "99999" is above 65535, and a
        // colon with nothing after it is refused too.
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            return out;
        port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return out;
    for (char c : host)
        if (!IsHostChar(c)) return out;
    std::string object = address.substr(pathStart);
    if (object.empty() || object[0] != '/') object = "/" + object;
    if (object.find('#') != std::string::npos) return out;
    out.ok = true;
    out.scheme = scheme;
    out.host = host;
    out.port = port;
    out.object = object;
    return out;
}

bool IsLoopbackTestAddress(const std::string& address) {
    const UpdateAddress parsed = ParseUpdateAddress(address);
    if (!parsed.ok || parsed.scheme != "http") return false;
    int parts = 0;
    unsigned first = 0;
    const char* p = parsed.host.data();
    const char* const end = p + parsed.host.size();
    while (p < end) {
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        // The length test refuses "0127", whose value alone would pass as 127.
        if (ec != std::errc() || value > 255 || next - p > 3) return false;
        if (parts == 0) first = value;
        ++parts;
        p = next;
        if (p == end) break;
        // A dot must be followed by something, so "127.0.0.1." is refused.
        if (*p != '.' || p + 1 == end) return false;
        ++p;
    }
    return parts == 4 && first == 127;
}

const char* BuiltInUpdateKeyText() { return VISTREL_UPDATE_PUBLIC_KEY; }

bool UpdatesSetUp() { return BuiltInUpdateKeyText()[0] != '\0'; }

std::string PackageFileName(const std::string& address) {
    const UpdateAddress parsed = ParseUpdateAddress(address);
    if (!parsed.ok) return {};
    // The query goes first, because it may hold a slash of its own: "/p/a.QVX?x=/b.QVX" must give
    // "a.QVX", not "b.QVX".
    const std::string path = parsed.object.substr(0, parsed.object.find('?'));
    return path.substr(path.rfind('/') + 1);
}

bool IsPlainVersion(const std::string& text) {
    // The first character must be a digit, so ".9" is refused, while "1." and "1..2" pass.
    if (text.empty() || text.size() > kMaxVersionLength || text[0] < '0' || text[0] > '9') return false;
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

bool IsSignatureText(const std::string& text) {
    // 64 bytes are 86 characters of 6 bits (4 of them beyond the bytes, all 0) and "==".
    constexpr std::size_t kCharacters = 86;
    if (text.size() != kCharacters + 2 || text.compare(kCharacters, 2, "==") != 0) return false;
    // Gives the 6-bit value of a base64 character, or -1 for others. '=' is among the others, so
    // padding cannot appear among the first 86 characters.
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    for (std::size_t i = 0; i < kCharacters; ++i)
        if (value(text[i]) < 0) return false;
    // Only A, Q, g and w (0, 16, 32 and 48) have four zero low bits, so one of them must be the
    // last character before the padding.
    return (value(text[kCharacters - 1]) & 0x0F) == 0;
}

std::optional<std::vector<ListedPackage>> ReadPackageList(const std::function<std::string(const std::string&)>& value,
                                                          std::string* why) {
    std::vector<ListedPackage> packages;
    for (std::size_t n = 0;; ++n) {
        const std::string address = value("FILE" + std::to_string(n));
        if (address.empty()) break;
        // Tested before the next package is stored: 16 packages followed by an empty FILE16 pass,
        // while a non-empty FILE16 ends the reading, however many more keys would follow.
        if (packages.size() == kMaxUpdatePackages) {
            *why = "it lists more than " + std::to_string(kMaxUpdatePackages) + " packages";
            return std::nullopt;
        }
        const std::string name = PackageFileName(address);
        if (name.empty()) {
            *why = "the address of package " + std::to_string(n) + " is not an http or https address of a file";
            return std::nullopt;
        }
        for (const ListedPackage& earlier : packages) {
            // Names are compared with case and without their query, so the same file name on two
            // hosts counts as twice.
            if (earlier.address == address || PackageFileName(earlier.address) == name) {
                *why = "it lists the package " + name + " twice";
                return std::nullopt;
            }
        }
        const std::string signature = value("SIG" + std::to_string(n));
        if (!IsSignatureText(signature)) {
            *why = "the package " + name + " has no valid signature";
            return std::nullopt;
        }
        packages.push_back({address, signature});
    }
    if (packages.empty()) {
        *why = "it lists no package";
        return std::nullopt;
    }
    return packages;
}

double VersionNumber(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r' ||
                                 text[pos] == '\v' || text[pos] == '\f'))
        ++pos;
    double value = 0;
    // The fixed format takes no exponent, so "1e5" reads as 1. Reading stops at the first
    // character that does not fit, which makes "1.2.7" read as 1.2.
    const auto [end, ec] =
        std::from_chars(text.data() + pos, text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return 0;
    (void)end;
    return value;
}

bool IsNewerVersion(const std::string& serverVersion, const std::string& localVersion) {
    // Only the server's text must be plain. A local text without a leading number counts as 0, so
    // any plain server version above 0 is newer than it.
    return IsPlainVersion(serverVersion) && VersionNumber(serverVersion) > VersionNumber(localVersion);
}

}  // namespace vistrel
