// Language files ("<locale>.dll" data): parsed from any bytes, and every text of a parsed file read.
#include "settings/LanguageFile.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto file = LanguageFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (file)
        for (unsigned id : {0u, 101u, 118u, 144u, 65535u, 65536u}) file->Text(id);
    return 0;
}
