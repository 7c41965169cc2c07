// Profile files (config.ini, Update.ini): reading keys from any bytes, and a write into the file
// that must read back as written while every other key keeps its value.
#include "FuzzSupport.h"
#include "profile/ProfileFile.h"

#include <cstdlib>

using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const std::filesystem::path file = fuzz::ScratchFolder() / "config.ini";
    fuzz::WriteFile(file, data, size);
    const std::string before = ReadProfileString(file, "GlobalKestrin", "SnapShot", "");
    ReadProfileInt(file, "GlobalKestrin", "Language", 0);
    ReadProfileString(file, "Vistrel", "VERSION", "0.0");
    if (!WriteProfileString(file, "Fuzz", "Added", "value 1").ok) return 0;
    if (ReadProfileString(file, "Fuzz", "Added", "") != "value 1")
        std::abort();  // a write reported as done did not read back
    if (ReadProfileString(file, "GlobalKestrin", "SnapShot", "") != before)
        std::abort();  // a write changed another section's key
    return 0;
}
