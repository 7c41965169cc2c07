// A ring of up to four REC files (and an optional EVENTIND, see RecRingInput.h) opened the way
// the player opens it: listing and range, and the block moves every reader of the ring shares.
#include "RecRingInput.h"
#include "rec/RecBlock.h"
#include "rec/RecRing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::RingInput input = fuzz::WriteRingInput(data, size);
    if (input.paths.empty()) return 0;
    const std::vector<std::vector<RecBlock>>& files = input.files;

    RecRing ring;
    if (!ring.OpenRecRing(input.paths[0])) return 0;
    RecBlock buffer;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(files.size()); ++i) {
        if (!ring.OpenRecFileByIndex(i)) continue;
        const std::int32_t blank = ring.FindFirstBlankBlock(ring.CurrentFile());
        ring.FindValidBlockFrom(0, buffer);
        ring.ReadValidRecBlockAtOrBefore(ring.CurrentFile(), buffer, blank > 0 ? blank - 1 : 0);
    }
    return 0;
}
