/*
 * Tests the recording fixtures by writing rings with WriteRecRing, reading the blocks back through
 * RecFile and comparing them with the truth the writer returned. Shape sets the size of a ring,
 * and ReadInStreamOrder undoes the ring order so that a test can follow video, text, sound or
 * modes as one recording. Further tests check NMEA checksums, the made fixes against the sample
 * map, the encoder's bit rate and the make_rec_ring program. ffprobe and the built make_rec_ring
 * are run as outside commands, so both must be there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Mpeg4TestStream.h"
#include "NmeaTestLines.h"
#include "RecFixture.h"
#include "mapfolder/MapCorpus.h"
#include "rec/RecFile.h"
#include "testsupport/TempDir.h"

using namespace recfixture;

namespace {

const std::string kNmeaFolder = std::string(VISTREL_SOURCE_DIR) + "/tools/recfixture/testdata/nmea/";

// The surviving blocks of the ring in the order the recorder wrote them.
std::vector<RecBlock> ReadInStreamOrder(const RecFixtureResult& r) {
    // Keyed by stream index, so walking the map gives the order of recording, whatever file and
    // place the ring gave a block.
    std::map<std::int64_t, RecBlock> byIndex;
    for (std::size_t f = 0; f < r.paths.size(); ++f) {
        RecFile file;
        if (!file.Open(r.paths[f])) continue;
        for (std::size_t b = 0; b < r.blocks[f].size(); ++b) {
            RecBlock block;
            // Every block is read, even one that is not kept, because ReadBlock takes no position:
            // skipping a read would put b out of step with the blocks of the file. Places with a
            // negative stream index are left out of the result.
            EXPECT_TRUE(file.ReadBlock(block));
            if (r.blocks[f][b].streamIndex >= 0) byIndex[r.blocks[f][b].streamIndex] = block;
        }
    }
    std::vector<RecBlock> blocks;
    for (auto& [index, block] : byIndex) blocks.push_back(block);
    return blocks;
}

// Sets only the folder and the size; the other fields keep the spec's defaults until a test
// changes them. A recorded count above files times blocksPerFile makes the ring wrap.
RecFixtureSpec Shape(const testsupport::TempDir& temp, int files, int blocksPerFile, std::int64_t recorded) {
    RecFixtureSpec spec;
    spec.folder = temp.Path();
    spec.fileCount = files;
    spec.blocksPerFile = blocksPerFile;
    spec.recordedBlocks = recorded;
    return spec;
}

// Returns what the command writes to standard output, or an empty string when it cannot be
// started. The exit status is dropped, so a caller judges by the text and has to add 2>&1 to see
// error messages.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

TEST(RecFixtureVideo, VideoBlocksFormADecodableStreamWithSplitStartCodes) {
    testsupport::TempDir temp;
    // The 120 blocks fill the 3 files of 40 exactly, so nothing is overwritten and the video can
    // be joined from its first byte.
    RecFixtureSpec spec = Shape(temp, 3, 40, 3 * 40);
    const RecFixtureResult r = WriteRecRing(spec);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.straddledStartCodes, 0);

    std::vector<std::uint8_t> video;
    int splitBorders = 0;
    bool previousWasVideo = false;
    for (const RecBlock& block : ReadInStreamOrder(r)) {
        ASSERT_TRUE(IsValidRecBlock(block));
        if (block.Type() != REC_BLOCK_VIDEO) continue;
        const auto payload = block.Payload();
        // A start code begins with the bytes 00 00 01. It counts as split when the block border
        // falls within these three, as 00 00 | 01 or 00 | 00 01. The size check keeps the look
        // back over two bytes inside the vector.
        if (previousWasVideo && video.size() >= 2) {
            const std::size_t n = video.size();
            const bool twoThenOne = video[n - 2] == 0 && video[n - 1] == 0 && payload[0] == 1;
            const bool oneThenTwo = video[n - 1] == 0 && payload[0] == 0 && payload[1] == 1;
            if (twoThenOne || oneThenTwo) ++splitBorders;
        }
        video.insert(video.end(), payload.begin(), payload.end());
        previousWasVideo = true;
    }
    EXPECT_EQ(splitBorders, r.straddledStartCodes);
    ASSERT_EQ(static_cast<std::int64_t>(video.size()), r.videoBlocks * 8192);

    // The recording stops in the middle of a frame; hand the decoder whole frames only.
    const auto codes = FindStartCodes(video);
    ASSERT_FALSE(codes.empty());
    // Cutting at the last start code drops the unit it opens, which may be incomplete, and keeps
    // all that comes before it.
    video.resize(codes.back());
    const std::string path = temp.File("video.m4v");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(video.data()), static_cast<std::streamsize>(video.size()));
    // With -count_frames ffprobe decodes the stream to its end instead of only reading headers,
    // and 2>&1 puts its messages into the examined text. A good answer is the single line
    // mpeg4,720,288,N, where N is the number of frames decoded.
    const std::string probe = RunCommand(
        "ffprobe -v error -f m4v -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
        path + "' 2>&1");
    // Any decoder complaint would come before or after the one line of fields.
    EXPECT_EQ(std::count(probe.begin(), probe.end(), '\n'), 1) << probe;
    std::string codec;
    int width = 0, height = 0, frames = 0;
    std::stringstream fields(probe);
    std::getline(fields, codec, ',');
    char comma;
    fields >> width >> comma >> height >> comma >> frames;
    EXPECT_EQ(codec, "mpeg4");
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 288);
    EXPECT_GT(frames, 25);
}

struct TextRow {
    const char* name;
    std::vector<std::string> lines;
};

// GoogleTest picks this up by argument-dependent lookup and names the row in a failure message
// instead of dumping its bytes.
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

class RecFixtureText : public testing::TestWithParam<TextRow> {};

TEST_P(RecFixtureText, OneNmeaLineASecondWithItsChecksum) {
    testsupport::TempDir temp;
    // The 90 blocks stay below the 100 places of the ring, so the first text block survives and
    // must carry the start time.
    RecFixtureSpec spec = Shape(temp, 2, 50, 90);
    spec.nmeaLines = GetParam().lines;
    const RecFixtureResult r = WriteRecRing(spec);
    ASSERT_TRUE(r.ok) << r.error;
    // One second before the start, so that the first text block is held to the same step of one
    // second as those after it.
    std::int32_t lastTime = spec.startTime - 1;
    std::size_t k = 0;
    for (const RecBlock& block : ReadInStreamOrder(r)) {
        if (block.Type() != REC_BLOCK_TEXT) continue;
        EXPECT_EQ(block.Time(), lastTime + 1);
        lastTime = block.Time();
        const auto payload = block.Payload();
        const auto nul = std::find(payload.begin(), payload.end(), 0);
        // The text must end in a zero byte within the payload, since the line is cut out up to
        // that place.
        ASSERT_NE(nul, payload.end());
        std::string line(payload.begin(), nul);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        line.resize(line.size() - 2);
        EXPECT_TRUE(HasValidNmeaChecksum(line)) << line;
        if (!spec.nmeaLines.empty()) {
            EXPECT_EQ(line, spec.nmeaLines[k % spec.nmeaLines.size()]);
        }
        ++k;
    }
    EXPECT_EQ(static_cast<std::int64_t>(k), r.textBlocks);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecFixtureText,
                         testing::Values(TextRow{"made_rmc", {}},
                                         TextRow{"real_fix", LoadNmeaLines(kNmeaFolder + "rmc-fix-south-east.nmea")},
                                         TextRow{"real_no_fix",
                                                 LoadNmeaLines(kNmeaFolder + "rmc-nofix-north-west.nmea")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecFixtureText, RealLinesHaveCorrectChecksums) {
    const auto lines = LoadNmeaLines(kNmeaFolder + "rmc-fix-south-east.nmea");
    ASSERT_FALSE(lines.empty());
    // Takes off the leading $ and the trailing * with its two checksum digits, 4 characters in
    // all, and lets NmeaSentence put them back. The line comes out unchanged only when both
    // checksums agree.
    for (const std::string& line : lines) EXPECT_EQ(NmeaSentence(line.substr(1, line.size() - 4)), line);
}

struct TrackRow {
    const char* name;
    std::int64_t second;  // after the default start time
};

void PrintTo(const TrackRow& row, std::ostream* os) { *os << row.name; }

class SampleTrack : public testing::TestWithParam<TrackRow> {};

// The sample recording can be followed in the map viewer on the sample map: the made fixes lie on
// the main road of `mapfolder sample`.
TEST_P(SampleTrack, MadeFixesLieOnTheSampleMapsMainRoad) {
    mapfolder::MapDescription map;
    std::string error;
    ASSERT_TRUE(mapfolder::ParseMapDescription(mapfolder::TinyMapText(), &map, &error)) << error;
    const auto road =
        std::find_if(map.roads.begin(), map.roads.end(), [](const mapfolder::MapRoad& r) { return r.roadClass == 1; });
    ASSERT_NE(road, map.roads.end());

    const std::string sentence = MakeRmcSentence(RecFixtureSpec{}.startTime + GetParam().second);
    std::vector<std::string> fields;
    std::stringstream in(sentence);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // The fields used below go up to index 6, so at least seven are needed.
    ASSERT_GE(fields.size(), 7u) << sentence;
    ASSERT_EQ(fields[2], "A") << sentence;
    ASSERT_EQ(fields[4], "N") << sentence;
    ASSERT_EQ(fields[6], "E") << sentence;
    // ddmm.mmmm and dddmm.mmmm, in the map's units of 1e-5 degrees.
    auto units = [](const std::string& field, int degreeDigits) {
        // The leading digits are whole degrees and the rest is minutes: 3015.0000 with 2 degree
        // digits is 30 + 15 / 60 = 30.25 degrees, or 3025000 units. Latitude has 2 degree digits
        // and longitude 3.
        const double degrees =
            std::stod(field.substr(0, size_t(degreeDigits))) + std::stod(field.substr(size_t(degreeDigits))) / 60.0;
        return std::lround(degrees * 1e5);
    };
    // The fix must share its latitude with both ends of the road, so this holds only for a road
    // that runs straight east and west, with its western end as the first point.
    EXPECT_EQ(units(fields[3], 2), road->points.front().y) << sentence;
    EXPECT_EQ(units(fields[3], 2), road->points.back().y) << sentence;
    EXPECT_GE(units(fields[5], 3), road->points.front().x) << sentence;
    EXPECT_LE(units(fields[5], 3), road->points.back().x) << sentence;
}

INSTANTIATE_TEST_SUITE_P(Rows, SampleTrack,
                         testing::Values(TrackRow{"first_second", 0}, TrackRow{"mid_way", 250},
                                         TrackRow{"last_second_before_the_turn", 499},
                                         TrackRow{"back_at_the_start", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecFixtureAudio, EightThousandSamplesASecondInBlocksOf4096) {
    testsupport::TempDir temp;
    RecFixtureSpec spec = Shape(temp, 1, 400, 400);
    const RecFixtureResult r = WriteRecRing(spec);
    ASSERT_TRUE(r.ok) << r.error;
    const auto blocks = ReadInStreamOrder(r);
    // A block of 4096 samples lasts 0.512 s, so 10 seconds take about 19.5 blocks. Block times are
    // whole seconds, so the span is not exact; the slack of two blocks allows for 1.024 s.
    const std::int64_t seconds = blocks.back().Time() - blocks.front().Time();
    // Sound written up to the last full second lies within one block of 8000 samples a second.
    EXPECT_NEAR(static_cast<double>(r.audioBlocks) * 4096.0, static_cast<double>(seconds) * 8000.0, 2 * 4096.0);
    // The samples of all sound blocks are joined, so a block border is checked like any other pair
    // of neighbours. A 440 Hz sine turns by about 0.346 rad a sample, so the limit of 2800 leaves
    // room for an amplitude of about 8100.
    std::vector<std::int16_t> samples;
    for (const RecBlock& block : blocks) {
        if (block.Type() != REC_BLOCK_AUDIO) continue;
        const auto p = block.Payload();
        // Samples are 16 bits wide with the low byte first, so 4096 of them take up 8192 payload
        // bytes.
        for (std::size_t i = 0; i < 4096; ++i)
            samples.push_back(static_cast<std::int16_t>(p[2 * i] | p[2 * i + 1] << 8));
    }
    // The tone runs on across block borders: no sample jumps more than one step of 440 Hz allows.
    for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_LE(std::abs(samples[i] - samples[i - 1]), 2800) << i;
}

TEST(RecFixtureModes, ModeCodesEventRunsAndEventInd) {
    testsupport::TempDir temp;
    // The 270 blocks exceed the 240 places, so the ring wraps and the start of the recording is
    // overwritten. Both events must lie in the part that is left, or eventStarts would not hold
    // two entries.
    RecFixtureSpec spec = Shape(temp, 4, 60, 4 * 60 + 30);
    spec.modes = {ModeChange{0, 0}, ModeChange{20, 113}, ModeChange{25, 96}};
    spec.events = {EventRun{22, 2}, EventRun{27, 1}};
    spec.writeEventInd = true;
    const RecFixtureResult r = WriteRecRing(spec);
    ASSERT_TRUE(r.ok) << r.error;
    for (const RecBlock& block : ReadInStreamOrder(r)) {
        const std::int64_t second = block.Time() - spec.startTime;
        // An event run wins over the mode in force: EventRun{22, 2} covers seconds 22 and 23, and
        // second 24 falls back to 113. From second 25 the mode is 96, except in second 27, which
        // is an event again.
        const std::uint32_t expected = (second == 22 || second == 23 || second == 27) ? 1u
                                       : second >= 25                                 ? 96u
                                       : second >= 20                                 ? 113u
                                                                                      : 0u;
        EXPECT_EQ(block.Mode(), expected) << "second " << second;
    }
    ASSERT_EQ(r.eventStarts.size(), 2u);
    std::ifstream in(r.eventIndPath);
    std::stringstream text;
    text << in.rdbuf();
    // The expected file has one line for each event, with the file and the block parted by a
    // space, in the order of eventStarts.
    const auto line = [&](int i) {
        return std::to_string(r.eventStarts[static_cast<std::size_t>(i)].first) + " " +
               std::to_string(r.eventStarts[static_cast<std::size_t>(i)].second) + "\n";
    };
    EXPECT_EQ(text.str(), line(0) + line(1));
    for (const auto& [file, block] : r.eventStarts) {
        // The pairs count files and blocks from 0, so they index r.blocks directly.
        const BlockTruth& t = r.blocks[static_cast<std::size_t>(file)][static_cast<std::size_t>(block)];
        EXPECT_EQ(t.mode, REC_MODE_EVENT);
        EXPECT_EQ(t.time - spec.startTime == 22 || t.time - spec.startTime == 27, true);
    }
}

}  // namespace

TEST(RecFixtureVideo, RecorderBitRateStreamCarriesAboutTenKilobytesAPicture) {
    Mpeg4StreamOptions options;
    options.seconds = 2;
    options.mpegQuant = true;
    options.bitRateKbps = 2000;
    std::string error;
    const std::vector<std::uint8_t> stream = EncodeTestMpeg4(options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    // At 25 pictures a second, 2000 kbit/s comes to 2000000 / 25 / 8 = 10000 bytes a picture; the
    // bounds allow 30 percent either way.
    const double perPicture = static_cast<double>(stream.size()) / (options.seconds * options.fps);
    EXPECT_GT(perPicture, 7000.0);
    EXPECT_LT(perPicture, 13000.0);
    // The default stays the small constant-quality stream the other fixtures were made with.
    const std::vector<std::uint8_t> small = EncodeTestMpeg4({}, &error);
    ASSERT_FALSE(small.empty()) << error;
    // The divisor is fixed, so this comparison relies on the default options giving 50 pictures.
    EXPECT_LT(static_cast<double>(small.size()) / 50, perPicture / 3);
}

namespace {

// The README's sample command on a fresh machine: the card's folders do not exist yet.
TEST(MakeRecRing, MakesTheFoldersItWritesInto) {
    testsupport::TempDir dir("make-rec-ring");
    // Neither card nor Records exists in the new folder, so two levels have to be made.
    const std::string out = dir.File("card/Records");
    const std::string command = std::string(VISTREL_BINARY_DIR) + "/bin/make_rec_ring --out " + out + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    RecFile first;
    // The command gives no --files, so the member name has to be built with the spec's default
    // file count.
    EXPECT_TRUE(first.Open(out + "/" + RingMemberName(1, RecFixtureSpec{}.fileCount)))
        << "the ring lies in the folder made for it";
}

}  // namespace
