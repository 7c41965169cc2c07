// The time seeker and the segment index on the REC reader they serve: both copy the ring of the
// opened source, and a located time or a segment's start becomes the position the held reader
// plays next.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "CRecSegmentIndex.h"
#include "CRecTimeSeeker.h"
#include "QueueTestSupport.h"
#include "ReaderTestSupport.h"
#include "SegmentTestSupport.h"
#include "rec/RecRangeOffset.h"

using namespace enginetest;

namespace {

TEST(TimeSeekReader, ReaderPlaysFromTheLocatedTimeAndTheSegmentStart) {
    const segtest::LocalZone zone("UTC0");
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 3 * 64 + 100;  // wrapped inside the second file
    spec.events = {{15, 2}, {22, 1}};
    // The reader opens only a range with a whole picture: the pattern holds two intra pictures.
    spec.video.assign(512, 0x5A);
    constexpr std::array<std::uint8_t, 5> kIntraPicture{0, 0, 1, 0xB6, 0x10};
    std::copy_n(kIntraPicture.begin(), kIntraPicture.size(), spec.video.begin());
    std::copy_n(kIntraPicture.begin(), kIntraPicture.size(), spec.video.begin() + 256);
    segtest::TestRing ring;
    ASSERT_TRUE(ring.Write(spec));

    ReaderHarness h;
    CRecTimeSeeker seeker(&h.state);
    h.state.m_pTimeSeeker = &seeker;
    h.state.m_bHold = true;
    ASSERT_TRUE(h.Open(ring.fixture.paths[0])) << h.source.LastError();
    const RecRingInfo& info = h.source.RingInfo();
    seeker.AttachSource(&h.source);

    CRecSegmentIndex index;
    index.AttachSource(&h.source);
    ASSERT_TRUE(index.StartScan(0));
    index.WaitForScan();
    const std::vector<RecSegment> segments = index.GetSegments();
    EXPECT_EQ(segments, segtest::ExpectedSegments(ring, ring.fixture.eventStarts));
    ASSERT_GE(segments.size(), 3u);

    // A minute-grid seek: the time of the second segment's start.
    std::int32_t file = -1, block = 0;
    ASSERT_TRUE(seeker.LocateTime(segments[2].startTime, file, block));
    seeker.SeekToTime(segments[2].startTime);
    WaitFor(
        [&] {
            h.Drain();
            return h.sink.Count() > 0;
        },
        "the first position after the time seek");
    auto posted = h.sink.Take();
    EXPECT_EQ(static_cast<std::int64_t>(posted.front().wParam), RecRangeOffset(info, file, block));

    // A list-row seek: the first segment's start file and block, taken while the reader plays.
    seeker.RequestSeek(segments[1].startFile, segments[1].startBlock);
    const std::int64_t target = RecRangeOffset(info, segments[1].startFile, segments[1].startBlock);
    WaitFor(
        [&] {
            h.Drain();
            for (const auto& p : h.sink.Take())
                if (static_cast<std::int64_t>(p.wParam) == target) return true;
            return false;
        },
        "the position of the row's start");
    // The reader asks the seeker before every block: it stops before the seeker goes.
    h.source.Stop();
    h.state.m_pTimeSeeker = nullptr;
}

}  // namespace
