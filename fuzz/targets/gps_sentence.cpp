// GPS lines as the reader hands them over: at most 80 bytes, maybe without a terminator, read by
// the sentence reader one after another (its state carries from line to line).
#include "gps/CMapDlg.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CMapPageRecorder page;
    CMapDlg dialog(&page);
    // Lines of up to 80 bytes, each in a buffer of exactly its length.
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(std::min<std::size_t>(data[at] % 81, 80), size - at - 1);
        ++at;
        std::unique_ptr<char[]> line(new char[length == 0 ? 1 : length]);
        std::memcpy(line.get(), data + at, length);
        dialog.ParseGpsSentence(line.get(), length);
        at += length;
    }
    return 0;
}
