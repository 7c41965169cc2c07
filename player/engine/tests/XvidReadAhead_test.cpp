// xvidcore reads past the bytes it is given; the decoder wrapper must keep every such read
// inside memory of its own. The input is placed right in front of a page that cannot be read,
// so a read past its end ends the test with a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CVideoFrameQueue.h"
#include "CXvidDecoder.h"
#include "rec/RecBlock.h"

namespace {

class BitWriter {
public:
    void Put(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i) {
            if ((m_bits & 7) == 0) m_bytes.push_back(0);
            if ((value >> i) & 1u) m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits & 7));
            ++m_bits;
        }
    }
    void Stuff() {
        Put(1, 0);
        while (m_bits & 7) Put(1, 1);
    }
    std::vector<std::uint8_t> bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bits = 0;
};

// VO and VOL start codes, then a 720 x 288 layer with MPEG quantisation that loads both
// quantisation matrices (64 values each), as a recorder's own header may.
std::vector<std::uint8_t> HeaderWithMatrices() {
    BitWriter w;
    for (std::uint32_t code : {0x00000100u, 0x00000120u}) w.Put(32, code);
    w.Put(1, 0);  // random accessible
    w.Put(8, 1);  // simple object
    w.Put(1, 0);  // no layer identifier
    w.Put(4, 1);  // square pixels
    w.Put(1, 0);  // no control parameters
    w.Put(2, 0);  // rectangular
    w.Put(1, 1);
    w.Put(16, 25);  // time resolution
    w.Put(1, 1);
    w.Put(1, 0);  // no fixed rate
    w.Put(1, 1);
    w.Put(13, 720);
    w.Put(1, 1);
    w.Put(13, 288);
    w.Put(1, 1);
    w.Put(1, 0);  // progressive
    w.Put(1, 1);  // OBMC disabled
    w.Put(1, 0);  // no sprite
    w.Put(1, 0);  // 8 bit
    w.Put(1, 1);  // MPEG quantisation
    for (int matrix = 0; matrix < 2; ++matrix) {
        w.Put(1, 1);  // load the matrix
        for (int i = 0; i < 64; ++i) w.Put(8, static_cast<std::uint32_t>(8 + (i % 40)));
    }
    w.Put(1, 1);  // no complexity estimation
    w.Put(1, 1);  // no resync markers
    w.Put(1, 0);  // not partitioned
    w.Put(1, 0);  // no scalability
    w.Stuff();
    return w.bytes();
}

// Read-only copies of `bytes` that end exactly where an unreadable page begins.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        m_dataPages = (bytes.size() + page - 1) / page * page;
        m_size = m_dataPages + page;
        void* map = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        m_map = static_cast<std::uint8_t*>(map);
        EXPECT_EQ(::mprotect(m_map + m_dataPages, page, PROT_NONE), 0);
        m_data = m_map + m_dataPages - bytes.size();
        if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
        if (m_map) ::munmap(m_map, m_size);
    }
    const std::uint8_t* data() const { return m_data; }
    bool ok() const { return m_map != nullptr; }

private:
    std::uint8_t* m_map = nullptr;
    std::uint8_t* m_data = nullptr;
    std::size_t m_dataPages = 0, m_size = 0;
};

struct ReadAheadRow {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool announcesTheSize;  // decodes to a 720 x 288 layer
};

void PrintTo(const ReadAheadRow& row, std::ostream* os) { *os << row.name; }

class XvidReadAhead : public testing::TestWithParam<ReadAheadRow> {};

TEST_P(XvidReadAhead, StaysInsideTheDecodersOwnCopy) {
    const ReadAheadRow& row = GetParam();
    ASSERT_TRUE(XvidEnsureInitialised());
    GuardedBytes input(row.bytes);
    ASSERT_TRUE(input.ok());
    CXvidDecoder decoder;
    ASSERT_TRUE(decoder.Create());
    std::vector<std::uint8_t> out(720u * 288u * 3u / 2u);
    XvidDecodeStats stats;
    const int used = decoder.Decode(input.data(), static_cast<int>(row.bytes.size()), out.data(), 720, &stats);
    if (row.announcesTheSize) {
        EXPECT_GE(used, 0);
        EXPECT_EQ(stats.type, XVID_OUTPUT_VOL);
        EXPECT_EQ(stats.width, 720);
        EXPECT_EQ(stats.height, 288);
    }
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, XvidReadAhead,
    testing::Values(ReadAheadRow{"header_with_quantisation_matrices", HeaderWithMatrices(), true},
                    ReadAheadRow{"matrices_header_cut_to_36_bytes", Cut(HeaderWithMatrices(), 36), false},
                    ReadAheadRow{"built_in_table_header",
                                 std::vector<std::uint8_t>(VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].begin(),
                                                           VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].end()),
                                 true}),
    [](const testing::TestParamInfo<ReadAheadRow>& info) { return info.param.name; });

// The queue keeps such a header whole, so the decoder can start from all of it.
TEST(XvidReadAhead, TheQueueKeepsAHeaderWithMatricesWhole) {
    const std::vector<std::uint8_t> header = HeaderWithMatrices();
    ASSERT_GT(header.size(), 36u);
    ASSERT_LE(header.size(), CVideoFrameQueue::HEADER_BYTES);
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(0x40000, 100, 0xC0000, true));
    FrameDesc* f = queue.Reset();
    ASSERT_NE(f, nullptr);
    std::memcpy(f->data, header.data(), header.size());
    f->type = FRAME_VOL;
    f->length = static_cast<std::int32_t>(header.size());
    f = queue.CommitHeader();
    ASSERT_NE(f, nullptr);
    f->data += header.size();
    f->length = 0;
    f->type = FRAME_IVOP;
    ASSERT_NE(queue.CommitWrite(), nullptr);
    std::vector<std::uint8_t> area(CVideoFrameQueue::HEADER_BYTES);
    FrameDesc copy;
    ASSERT_TRUE(queue.GetHeaderCopy(copy, area));
    ASSERT_EQ(copy.length, static_cast<std::int32_t>(header.size()));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), area.begin()));
}

}  // namespace
