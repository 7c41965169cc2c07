/*
 * Builds the key=value text in the order given, duplicates included, and XORs the whole of it,
 * line ends too.
 */
#include "FileList.h"

#include "Viewer/FileProcess.h"

namespace mapfolder {

Bytes Scramble(Bytes text) {
    for (uint8_t& b : text) b ^= FILELIST_SCRAMBLE;
    return text;
}

Bytes MakeFileList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text;
    for (const auto& [key, value] : entries) text += key + "=" + value + "\r\n";
    return Scramble(Bytes(text.begin(), text.end()));
}

}  // namespace mapfolder
