// The ring of the rec_ring target (RecRingInput.h, the same corpus) walked by the engine's readers
// of a whole ring: time lookups of the time seeker and the segment scan (with EVENTIND).
#include "RecRingInput.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/CRecTimeSeeker.h"
#include "rec/RecBlock.h"
#include "rec/RecRing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::RingInput input = fuzz::WriteRingInput(data, size);
    if (input.paths.empty()) return 0;
    const std::vector<std::vector<RecBlock>>& files = input.files;

    RecRing ring;
    if (!ring.OpenRecRing(input.paths[0])) return 0;
    const RecRingInfo info = ring.Info();

    CRecTimeSeeker seeker;
    seeker.AttachRing(&info);
    std::int32_t file = 0, block = 0;
    for (std::int32_t t : {0, 1, 1262304000, -1, 2147483647}) seeker.LocateTime(t, file, block);
    for (const std::vector<RecBlock>& blocks : files)
        for (const RecBlock& b : blocks)
            if (IsValidRecBlock(b)) seeker.LocateTime(b.Time(), file, block);

    CRecSegmentIndex index;
    index.AttachRing(&info);
    if (index.StartScan()) index.WaitForScan();
    index.GetSegments();
    return 0;
}
