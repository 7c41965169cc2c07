// The card's RecRate file as the card settings page reads it, from any bytes.
#include "cardfiles/CardFiles.h"
#include "FuzzSupport.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const std::filesystem::path root = fuzz::ScratchFolder();
    std::filesystem::create_directories(root / "System" / "Programs");
    fuzz::WriteFile(root / "System" / "Programs" / "RecRate", data, size);
    RateToIndex(ReadRecordRate(root));
    return 0;
}
