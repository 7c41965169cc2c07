#pragma once
// The built-in update record of both programs ("<product key> <version> <address>") and the
// pieces the update check and the updater take from it. Plain functions, any thread, no state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Product key, the key of the update description's section and stem of the programs' names.
inline constexpr const char* kUpdateProductKey = "VistrelDravik";
// Where the update description lies.
inline constexpr const char* kUpdateDescriptionAddress = "http://update.vistrel.example/zol/update/Update.ini";

// Splits the record at blanks, scanning at most the first 128 characters. The character after a
// blank is never itself taken as a separator (two blanks in a row leave the second at the start of
// the next part); a record longer than 128 characters loses its last part.
std::vector<std::string> SplitUpdateRecord(const std::string& record);

// An http or https address split into its pieces; ok is false for anything else (another scheme,
// no host, a bad port, user names, blanks or control characters).
struct UpdateAddress {
    bool ok = false;
    std::string scheme;  // "http" or "https"
    std::string host;
    std::uint16_t port = 0;  // 80 or 443 when the address names none
    std::string object;      // path and query, starting with "/"
};
UpdateAddress ParseUpdateAddress(const std::string& address);

// True for an http address whose host is on the loopback range (127.0.0.0/8, written as four
// decimal numbers): the only addresses the test switch VISTREL_TEST_UPDATE_ADDRESS may name.
bool IsLoopbackTestAddress(const std::string& address);

// The publisher's public key built into this build (base64), empty when the build was given none.
const char* BuiltInUpdateKeyText();
// Whether this build takes updates at all: only with a publisher key. Without one the update
// check offers nothing and the updater installs nothing.
bool UpdatesSetUp();

// The last path part of a package's address (FILEn), its query left out: part of what the
// publisher signs. Empty when the address is not an http or https address or ends in "/".
std::string PackageFileName(const std::string& address);

// Bounds on what an update description may ask for, the same for the update check and the
// updater: whoever answers the description request (plain http by default) must not be able to
// make either of them download without end, hold unbounded memory or build names no file system
// takes.
inline constexpr std::size_t kMaxVersionLength = 32;
inline constexpr std::size_t kMaxUpdatePackages = 16;
// All packages of one update together, counted as their bytes arrive.
inline constexpr std::uint64_t kMaxUpdateBytes = 256u * 1024u * 1024u;

// True when text is one or more digits and dots, starting with a digit, at most
// kMaxVersionLength characters: the only server versions that are compared or put into a file
// name.
bool IsPlainVersion(const std::string& text);

// One package a description lists: its address (FILEn) and signature (SIGn).
struct ListedPackage {
    std::string address;
    std::string signature;
};

// True when text is a standard base64 text (with padding) of an Ed25519 signature: 64 bytes, no
// bits beyond them. Nothing else can ever verify.
bool IsSignatureText(const std::string& text);

// The packages of a description, read with `value(key)` (the key's value in the description's
// section, "" when missing): FILE0, FILE1, ... up to the first missing or empty one, each with its
// SIGn. The one check of a description that the update check and the updater share: the update
// check offers only what passes it and the updater downloads nothing that fails it. No package at
// all, more than kMaxUpdatePackages, an address that is not http or https or names no file, one
// file name (the last path part of the address) listed twice, or a SIGn that is no signature
// refuses the whole description: nullopt with the reason in *why.
std::optional<std::vector<ListedPackage>> ReadPackageList(const std::function<std::string(const std::string&)>& value,
                                                          std::string* why);

// The leading decimal number of a version text, as the C library's decimal conversion reads it
// in the "C" locale (leading blanks skipped; 0 when there is none). "1.10" reads as 1.1.
double VersionNumber(const std::string& text);

// True when the server's version is a plain version whose number is greater than the local one's.
bool IsNewerVersion(const std::string& serverVersion, const std::string& localVersion);

}  // namespace vistrel
