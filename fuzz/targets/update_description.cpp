// The update description as the server sends it (Update.ini), read the way the update check and
// the updater read it: the version and its comparison, the package list with its signatures; and
// the update record's scanner and address parse over the same bytes.
#include "FuzzSupport.h"
#include "lib/Signature.h"
#include "profile/ProfileFile.h"
#include "updatecommon/UpdateRecord.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const std::filesystem::path file = fuzz::ScratchFolder() / "Update.ini";
    fuzz::WriteFile(file, data, size);
    const std::string version = vistrel::ReadProfileString(file, "Vistrel", "VERSION", "1.0");
    const bool newer = vistrel::IsNewerVersion(version, "1.2");
    if (newer && !vistrel::IsPlainVersion(version)) std::abort();  // only digits and dots may ever be offered
    for (int n = 0; n < 16; ++n) {
        const std::string name = vistrel::ReadProfileString(file, "Vistrel", "FILE" + std::to_string(n), "");
        if (name.empty()) break;
        vistrel::DecodeBase64(vistrel::ReadProfileString(file, "Vistrel", "SIG" + std::to_string(n), ""));
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& part : vistrel::SplitUpdateRecord(text)) vistrel::ParseUpdateAddress(part);
    return 0;
}
