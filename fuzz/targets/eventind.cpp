// EVENTIND as the card gives it: read with the default limits, each line parsed, and a cleaned
// rewrite that must read back exactly what it wrote.
#include "FuzzSupport.h"
#include "rec/EventIndFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const std::string path = (fuzz::ScratchFolder() / "EVENTIND").string();
    fuzz::WriteFile(path, data, size);
    std::vector<EventIndEntry> entries;
    if (EventIndFile::Read(path, entries) != EventIndFile::ReadStatus::Ok) return 0;
    if (!EventIndFile::Write(path, entries)) return 0;
    std::vector<EventIndEntry> again;
    if (EventIndFile::Read(path, again) != EventIndFile::ReadStatus::Ok || again != entries ||
        !EventIndFile::HoldsExactly(path, entries))
        std::abort();  // a rewrite must keep every entry it was given
    return 0;
}
