#pragma once
// Writes a ring of REC files the way the recorder fills a card, and says what a correct reader
// must find in it.
//
// The simulated recorder writes a stream of blocks second by second, from block 0 of the first
// ring file on, file after file, and after the last file wraps to the first again, overwriting
// the oldest data. Each second holds one TEXT block (an NMEA line), `videoBlocksPerSecond`
// VIDEO blocks cut from one continuous MPEG-4 stream, and AUDIO blocks as the 8 kHz sound
// fills them (4096 samples each). Positions the recorder never reached hold blank blocks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rec/RecBlock.h"
#include "rec/RecRingInfo.h"

namespace recfixture {

// From second `fromSecond` of the recording on, blocks carry `mode`.
struct ModeChange {
    std::int64_t fromSecond = 0;
    std::uint32_t mode = 129;
};
// Blocks of seconds [fromSecond, fromSecond + seconds) carry REC_MODE_EVENT.
struct EventRun {
    std::int64_t fromSecond = 0;
    std::int64_t seconds = 1;
};
// From second `atSecond` on, block times are shifted by `delta` seconds (a clock set back when
// negative; a stuck clock repeats times). `freeze` keeps every later time at the time of atSecond.
struct ClockJump {
    std::int64_t atSecond = 0;
    std::int32_t delta = 0;
    bool freeze = false;
};

enum class BlockDamageKind {
    BadCheck,  // one payload bit flipped after the check was computed
    Type3,     // type set to 3 (no meaning) with a correct check
    Garbage,   // the whole block replaced by random bytes
};
struct BlockDamage {
    int file = 0;  // ring file index (0-based, in ring order)
    int block = 0;
    BlockDamageKind kind = BlockDamageKind::BadCheck;
};

enum class FileDamageKind {
    Missing,       // the file is not created
    ZeroLength,    // the file exists and is empty
    RandomBytes,   // the file holds `bytes` random bytes
    TruncateTail,  // the last `bytes` bytes are cut off (a partial last block)
    AllBlank,      // every block blank, as in a file the recorder has not reached
};
struct FileDamage {
    int file = 0;
    FileDamageKind kind = FileDamageKind::Missing;
    std::int64_t bytes = 0;
};

struct RecFixtureSpec {
    std::string folder;  // must exist
    int fileCount = 5;
    int blocksPerFile = 64;
    // Names of the ring files in ring order; empty gives IIIINNNN + extension.
    std::vector<std::string> fileNames;
    std::string extension = ".rec";
    // Blocks the recorder has written in all; more than fileCount x blocksPerFile wraps.
    std::int64_t recordedBlocks = 0;
    std::int32_t startTime = 1700000000;  // UTC time of the first second
    int videoBlocksPerSecond = 6;
    std::vector<ModeChange> modes{ModeChange{0, 129}};
    std::vector<EventRun> events;
    std::vector<ClockJump> clockJumps;
    std::vector<BlockDamage> blockDamage;
    std::vector<FileDamage> fileDamage;
    // Real NMEA sentences used in turn, one a second; empty makes RMC sentences for each second.
    std::vector<std::string> nmeaLines;
    // The MPEG-4 elementary stream cut into the video blocks (used again from its start when it
    // runs out); empty encodes a 720 x 288 test stream with ffmpeg.
    std::vector<std::uint8_t> video;
    // Writes EVENTIND beside the files: one "file block" line for each event run that begins
    // inside the recorded range.
    bool writeEventInd = false;
    std::uint64_t seed = 1;  // for random damage
};

// What a position of the ring holds after writing.
struct BlockTruth {
    std::int64_t streamIndex = -1;  // index in the recorder's block stream; -1 blank (never written)
    std::int32_t time = 0;
    std::uint32_t type = REC_BLOCK_BLANK;
    std::uint32_t mode = 0;
    bool valid = false;
};

struct RecFixtureResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> paths;  // every ring file in ring order, also those not written
    // What a correct reader finds: the listed files (in ring order, those with a valid block
    // before their blank tail), the oldest and the newest surviving valid block and the
    // number of blocks from the one to the other.
    RecRingInfo expected;
    // Index into expected.files of each ring file, -1 when it is not listed.
    std::vector<int> listIndex;
    std::vector<std::vector<BlockTruth>> blocks;                    // [ring file][block]
    std::int64_t videoBlocks = 0, audioBlocks = 0, textBlocks = 0;  // written and surviving
    int straddledStartCodes = 0;                   // start codes split across the borders of surviving video blocks
    std::vector<std::pair<int, int>> eventStarts;  // (list index, block) of event runs in the range
    std::string eventIndPath;
};

RecFixtureResult WriteRecRing(const RecFixtureSpec& spec);

// The ring file name IIIINNNN + extension of 1-based member k.
std::string RingMemberName(int k, int count, const std::string& extension = ".rec");

}  // namespace recfixture
