// vistrel-updatesign: signs update packages for the people who publish updates.
//
//   vistrel-updatesign keygen SECRET-FILE PUBLIC-FILE
//       makes an Ed25519 key pair (base64, one line each; the secret file is created mode 0600).
//   vistrel-updatesign sign SECRET-FILE Update.ini PACKAGE0 [PACKAGE1 ...]
//       adds SIG0, SIG1, ... to the product's section of Update.ini: SIGn is the signature of
//       PACKAGEn, the file that FILEn of the description names, for the description's VERSION and
//       the last path part of FILEn (the layout is in lib/Signature.h and the README). Write
//       VERSION and the FILEn lines first; a package signed for one version is refused under any
//       other.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/Signature.h"
#include "profile/ProfileFile.h"
#include "updatecommon/UpdateRecord.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: vistrel-updatesign keygen SECRET-FILE PUBLIC-FILE\n"
                 "       vistrel-updatesign sign SECRET-FILE Update.ini PACKAGE0 [PACKAGE1 ...]\n");
    return 2;
}

bool WriteLine(const std::string& path, const std::string& line, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "keygen") {
        std::vector<std::uint8_t> pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(pk.data(), sk.data());
        if (!WriteLine(args[1], vistrel::EncodeBase64(sk), 0600) ||
            !WriteLine(args[2], vistrel::EncodeBase64(pk), 0644)) {
            std::fprintf(stderr, "vistrel-updatesign: cannot create %s or %s (existing files are kept)\n",
                         args[1].c_str(), args[2].c_str());
            return 1;
        }
        return 0;
    }
    if (args.size() < 4 || args[0] != "sign") return Usage();
    std::string why;
    const auto secret = vistrel::ReadKeyFile(args[1], crypto_sign_SECRETKEYBYTES, &why);
    if (!secret) {
        std::fprintf(stderr, "vistrel-updatesign: %s\n", why.c_str());
        return 1;
    }
    // Everything is read from the product's own section: the programs read no other.
    const char* section = vistrel::kUpdateProductKey;
    const std::string version = vistrel::ReadProfileString(args[2], section, "VERSION", "");
    if (version.empty()) {
        std::fprintf(stderr,
                     "vistrel-updatesign: %s has no VERSION in a [%s] section: the description must hold a [%s] "
                     "section with VERSION (digits and dots) and FILE0, FILE1, ... (the packages' http addresses) "
                     "before it is signed\n",
                     args[2].c_str(), section, section);
        return 1;
    }
    if (!vistrel::IsPlainVersion(version)) {
        std::fprintf(stderr, "vistrel-updatesign: %s: VERSION in [%s] must be digits and dots, not \"%s\"\n",
                     args[2].c_str(), section, version.c_str());
        return 1;
    }
    vistrel::ProfileValues values;
    for (std::size_t n = 3; n < args.size(); ++n) {
        const std::string key = "FILE" + std::to_string(n - 3);
        const std::string name =
            vistrel::PackageFileName(vistrel::ReadProfileString(args[2], vistrel::kUpdateProductKey, key, ""));
        if (name.empty()) {
            std::fprintf(stderr, "vistrel-updatesign: %s: %s in [%s] is missing or is not the http address of a file\n",
                         args[2].c_str(), key.c_str(), section);
            return 1;
        }
        const std::string signature = vistrel::SignPackage(args[n], version, name, *secret, &why);
        if (signature.empty()) {
            std::fprintf(stderr, "vistrel-updatesign: %s\n", why.c_str());
            return 1;
        }
        values.emplace_back("SIG" + std::to_string(n - 3), signature);
    }
    const vistrel::ProfileStatus status = vistrel::WriteProfileValues(args[2], vistrel::kUpdateProductKey, values);
    if (!status) {
        std::fprintf(stderr, "vistrel-updatesign: %s\n", status.what.c_str());
        return 1;
    }
    return 0;
}
