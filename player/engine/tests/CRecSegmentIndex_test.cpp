#include "CRecSegmentIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "SegmentTestSupport.h"
#include "rec/EventIndFile.h"
#include "rec/RecReadSeam.h"

using namespace segtest;
using recfixture::EventRun;
using recfixture::RecFixtureSpec;

namespace {

std::string Duration(std::int32_t d) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", d / 3600, d % 3600 / 60, d % 60);
    return text;
}

std::vector<Row> RowsOf(const std::vector<RecSegment>& segments) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const RecSegment& s = segments[i];
        rows.push_back(Row{i == 0 ? 0 : 1,
                           {std::to_string(i), LocalText(s.startTime), LocalText(s.endTime), Duration(s.duration),
                            std::to_string(s.startFile), std::to_string(s.startBlock), std::to_string(s.endFile),
                            std::to_string(s.endBlock)}});
    }
    return rows;
}

std::vector<Mark> MarksOf(const std::vector<RecSegment>& segments) {
    std::vector<Mark> marks;
    for (std::size_t i = 1; i < segments.size(); ++i) marks.push_back(Mark{segments[i].startTime, segments[i].endTime});
    return marks;
}

// The EVENTIND text a finished scan leaves: the start of every segment after the first row.
std::string RewrittenEventInd(const std::vector<RecSegment>& segments) {
    std::string text;
    for (std::size_t i = 1; i < segments.size(); ++i)
        text += std::to_string(segments[i].startFile) + " " + std::to_string(segments[i].startBlock) + "\n";
    return text;
}

// One scan to its end, as the engine starts it when a recording opens.
struct Scan {
    RecordingView view;
    ProgressLog progress;
    CRecSegmentIndex index{&view, [this](int p) { progress.Post(p); }};

    void Run(const RecRingInfo& info) {
        index.AttachRing(&info);
        ASSERT_TRUE(index.StartScan(0));
        index.WaitForScan();
        EXPECT_EQ(index.GetScanState(), RecScanState::Done);
    }
};

RecFixtureSpec PartRing(std::vector<EventRun> events) {
    RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 150;  // the third file half full, blank after
    spec.events = std::move(events);
    return spec;
}

// Recorded once around the ring and on into the second file: the range starts and ends
// inside that one file.
RecFixtureSpec WrappedRing(std::vector<EventRun> events) {
    RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 3 * 64 + 100;
    spec.events = std::move(events);
    return spec;
}

struct CutCase {
    const char* name;
    RecFixtureSpec spec;
    bool eventInd;
};

void PrintTo(const CutCase& row, std::ostream* os) { *os << row.name; }

class CutsRing : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutsRing, RowsMarksProgressAndEventInd) {
    const LocalZone zone("UTC0");
    CutCase c = GetParam();
    c.spec.writeEventInd = c.eventInd;
    TestRing ring;
    ASSERT_TRUE(ring.Write(c.spec));
    if (c.eventInd) {
        ASSERT_FALSE(ring.fixture.eventIndPath.empty());
    }
    const std::vector<RecSegment> expected = ExpectedSegments(ring, ring.fixture.eventStarts);

    Scan scan;
    scan.Run(ring.info);
    EXPECT_EQ(scan.index.GetSegments(), expected);
    EXPECT_EQ(scan.view.Rows(), RowsOf(expected));
    EXPECT_EQ(scan.view.Marks(), MarksOf(expected));

    const std::vector<int> percents = scan.progress.Percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    if (c.eventInd) {
        // One post per event start at k x (100 / (starts + 1)), then 100.
        std::vector<int> want;
        const int starts = static_cast<int>(ring.fixture.eventStarts.size());
        for (int k = 0; k < starts; ++k) want.push_back(k * (100 / (starts + 1)));
        want.push_back(100);
        EXPECT_EQ(percents, want);
        EXPECT_EQ(ReadText(ring.EventIndPath()), RewrittenEventInd(expected));
    } else {
        for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
        EXPECT_GE(percents.front(), 1);
        struct stat st {};
        EXPECT_NE(::stat(ring.EventIndPath().c_str(), &st), 0) << "a full scan writes no EVENTIND";
    }
}

INSTANTIATE_TEST_SUITE_P(
    SegmentIndex, CutsRing,
    ::testing::Values(CutCase{"NoEventRunFullScan", PartRing({}), false},
                      CutCase{"NoEventRunEmptyEventInd", PartRing({}), true},
                      CutCase{"EventRunsFullScan", PartRing({{4, 2}, {9, 1}, {13, 2}}), false},
                      CutCase{"EventRunsFromEventInd", PartRing({{4, 2}, {9, 1}, {13, 2}}), true},
                      CutCase{"AdjacentEventRunsFullScan", PartRing({{4, 2}, {7, 1}, {8, 1}}), false},
                      CutCase{"WrappedInsideFileFullScan", WrappedRing({{15, 2}, {22, 1}, {27, 3}}), false},
                      CutCase{"WrappedInsideFileEventInd", WrappedRing({{15, 2}, {22, 1}, {27, 3}}), true},
                      CutCase{"EventRunAtRangeStartFullScan", PartRing({{0, 2}, {9, 1}}), false},
                      // Segments that end in the second they start in are kept.
                      CutCase{"OneSecondBeforeTheFirstEventRunFullScan", PartRing({{1, 2}, {9, 1}}), false},
                      CutCase{"EventRunInTheLastSecondFullScan", PartRing({{4, 2}, {16, 1}}), false}),
    [](const auto& info) { return std::string(info.param.name); });

// An unreadable block (a worn card's bad sector) in the middle of a file is stepped over: the full
// scan goes on in the same file and cuts at the event runs after it.
TEST(SegmentIndex, FullScanStepsOverAnUnreadableBlock) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}, {13, 2}})));
    const std::vector<RecSegment> expected = ExpectedSegments(ring, ring.fixture.eventStarts);
    RecReadSeam seam;
    ASSERT_TRUE(seam.Damage(ring.fixture.paths[0], 10, 1, RecReadDamage::Unreadable));
    const ScopedRecReadSeam installed(seam);
    Scan scan;
    scan.Run(ring.info);
    EXPECT_EQ(scan.index.GetSegments(), expected);
    EXPECT_EQ(scan.view.Rows(), RowsOf(expected));
}

// EVENTIND as a user or a damaged card may leave it: entries are checked against the blocks,
// sorted by time, cut, and written back holding only the segment starts.
struct EventIndCase {
    const char* name;
    // Lines of EVENTIND, given the event starts (list index, block) the ring really has.
    std::string (*lines)(const std::vector<std::pair<int, int>>& starts, const RecRingInfo& info);
    // Which of the real event starts must be cut at.
    std::vector<int> kept;
};

void PrintTo(const EventIndCase& row, std::ostream* os) { *os << row.name; }

std::string Line(int file, int block) { return std::to_string(file) + " " + std::to_string(block) + "\n"; }

class ChecksEventInd : public ::testing::TestWithParam<EventIndCase> {};

TEST_P(ChecksEventInd, CutsAtVerifiedStartsAndRewritesCleaned) {
    const LocalZone zone("UTC0");
    const EventIndCase& c = GetParam();
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}, {13, 2}})));
    const auto& starts = ring.fixture.eventStarts;
    ASSERT_EQ(starts.size(), 3u);
    WriteText(ring.EventIndPath(), c.lines(starts, ring.info));

    std::vector<std::pair<int, int>> kept;
    for (int k : c.kept) kept.push_back(starts[static_cast<std::size_t>(k)]);
    const std::vector<RecSegment> expected = ExpectedSegments(ring, kept);

    Scan scan;
    scan.Run(ring.info);
    EXPECT_EQ(scan.index.GetSegments(), expected);
    EXPECT_EQ(scan.view.Rows(), RowsOf(expected));
    EXPECT_EQ(ReadText(ring.EventIndPath()), RewrittenEventInd(expected));
    EXPECT_EQ(scan.index.LastRewriteError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    SegmentIndex, ChecksEventInd,
    ::testing::Values(
        // The later start listed first and the earlier one twice: sorted, the repeat skipped.
        EventIndCase{"OutOfOrderAndRepeated",
                     [](const auto& s, const RecRingInfo&) {
                         return Line(s[1].first, s[1].second) + Line(s[0].first, s[0].second) +
                                Line(s[0].first, s[0].second);
                     },
                     {0, 1}},
        EventIndCase{"EntryOnNormalBlockDropped",
                     [](const auto& s, const RecRingInfo&) {
                         return Line(s[0].first, s[0].second) + Line(s[1].first, s[1].second - 3) +
                                Line(s[2].first, s[2].second);
                     },
                     {0, 2}},
        EventIndCase{"EntryPastListedFilesDropped",
                     [](const auto& s, const RecRingInfo& info) {
                         return Line(info.fileCount, 0) + Line(s[2].first, s[2].second) + Line(99999, 1);
                     },
                     {2}},
        EventIndCase{"NegativeNumbersDropped",
                     [](const auto& s, const RecRingInfo&) {
                         return "-5 " + std::to_string(s[0].second) + "\n" + std::to_string(s[1].first) + " -" +
                                std::to_string(s[1].second) + "\n" + Line(s[2].first, s[2].second);
                     },
                     {2}},
        EventIndCase{"GarbageLinesDropped",
                     [](const auto& s, const RecRingInfo&) {
                         return std::string("abc\n\n   \n12x 4\n99999999999 1\n") + std::string(500, '7') + "\n" +
                                Line(s[1].first, s[1].second) + "\x01\x02\xff\n";
                     },
                     {1}},
        EventIndCase{"BlankTailEntryDropped",
                     [](const auto& s, const RecRingInfo& info) {
                         const RecFileEntry& last = info.files.back();
                         return Line(s[0].first, s[0].second) + Line(info.fileCount - 1, last.blockCount - 1);
                     },
                     {0}},
        EventIndCase{"CarriageReturnsAndNoFinalLineBreak",
                     [](const auto& s, const RecRingInfo&) {
                         return std::to_string(s[0].first) + " " + std::to_string(s[0].second) + "\r\n" +
                                std::to_string(s[2].first) + " " + std::to_string(s[2].second);
                     },
                     {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// File codes in EVENTIND: -1 the range's start file, -2 its end file, -3 the file after and -4
// the file before the one the last search ended in. The events they lead to are cut at and
// written back with their file indices; other negative values are dropped.
TEST(SegmentIndex, FileCodesNameFilesOfTheRing) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}, {15, 1}})));
    const auto& s = ring.fixture.eventStarts;
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(s[0].first, ring.info.range.start.file);
    ASSERT_EQ(s[1].first, s[0].first + 1);
    ASSERT_EQ(s[2].first, ring.info.range.end.file);
    WriteText(ring.EventIndPath(), "-1 " + std::to_string(s[0].second) + "\n" +      // start file
                                       "-3 " + std::to_string(s[1].second) + "\n" +  // after file 0
                                       "-2 " + std::to_string(s[2].second) + "\n" +  // end file
                                       "-4 " + std::to_string(s[1].second) + "\n" +  // before the end file
                                       "-5 " + std::to_string(s[0].second) + "\n" + "-2147483648 1\n");
    const std::vector<RecSegment> expected = ExpectedSegments(ring, {s[0], s[1], s[2]});
    ASSERT_EQ(expected.size(), 5u);

    Scan scan;
    scan.Run(ring.info);
    EXPECT_EQ(scan.index.GetSegments(), expected);
    EXPECT_EQ(ReadText(ring.EventIndPath()), RewrittenEventInd(expected));
    // Read again, the rewritten file gives the same segments.
    Scan again;
    again.Run(ring.info);
    EXPECT_EQ(again.index.GetSegments(), expected);
}

// A long run of damaged blocks that carry the event mode: every block is read a small constant
// number of times, by the full scan and by an EVENTIND that points into the run line by line.
struct DamagedRunCase {
    const char* name;
    bool eventInd;
};

void PrintTo(const DamagedRunCase& row, std::ostream* os) { *os << row.name; }

class DamagedEventRun : public ::testing::TestWithParam<DamagedRunCase> {};

TEST_P(DamagedEventRun, IsReadAFewTimesAtMost) {
    const LocalZone zone("UTC0");
    TestRing ring;
    RecFixtureSpec spec;
    spec.fileCount = 1;
    spec.blocksPerFile = 3000;
    spec.recordedBlocks = 2900;
    spec.events = {{20, 230}, {300, 2}};
    // Every block of the first run fails its check but still carries the event mode.
    recfixture::RecFixtureSpec probe = spec;
    probe.folder = ring.folder.Path();
    probe.video.assign(512, 0x5A);
    const auto truth = recfixture::WriteRecRing(probe);
    ASSERT_TRUE(truth.ok) << truth.error;
    std::vector<std::pair<int, int>> damaged;
    for (int f = 0; f < spec.fileCount; ++f)
        for (int b = 0; b < spec.blocksPerFile; ++b) {
            const auto& t = truth.blocks[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)];
            if (t.mode == REC_MODE_EVENT && t.streamIndex >= 0 && t.time < spec.startTime + 250) {
                spec.blockDamage.push_back({f, b, recfixture::BlockDamageKind::BadCheck});
                damaged.emplace_back(f, b);
            }
        }
    ASSERT_GT(damaged.size(), 1500u);
    ASSERT_TRUE(ring.Write(spec));
    if (GetParam().eventInd) {
        std::string lines;
        for (const auto& [f, b] : damaged) lines += std::to_string(f) + " " + std::to_string(b) + "\n";
        lines += std::to_string(ring.fixture.eventStarts.back().first) + " " +
                 std::to_string(ring.fixture.eventStarts.back().second) + "\n";
        WriteText(ring.EventIndPath(), lines);
    }

    Scan scan;
    scan.Run(ring.info);
    EXPECT_LE(scan.index.BlocksRead(), static_cast<std::uint64_t>(4 * ring.info.totalBlocks));
    // The damaged run starts no segment; the undamaged event run does.
    const auto segments = scan.index.GetSegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2].startFile, ring.fixture.eventStarts.back().first);
    EXPECT_EQ(segments[2].startBlock, ring.fixture.eventStarts.back().second);
}

INSTANTIATE_TEST_SUITE_P(SegmentIndex, DamagedEventRun,
                         ::testing::Values(DamagedRunCase{"FullScan", false},
                                           DamagedRunCase{"EventIndIntoTheRun", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentIndex, LineWithoutSpaceNamesABlockOfTheFirstFile) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}})));
    const auto& starts = ring.fixture.eventStarts;
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(starts[0].first, 0) << "the first event run must begin in the first file";
    WriteText(ring.EventIndPath(), std::to_string(starts[0].second) + "\n");

    Scan scan;
    scan.Run(ring.info);
    EXPECT_EQ(scan.index.GetSegments(), ExpectedSegments(ring, {starts[0]}));
}

TEST(SegmentIndex, EventIndFoundWithoutRegardToCase) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}})));
    const auto& starts = ring.fixture.eventStarts;
    const std::string path = ring.folder.Path() + "/EventInd";
    WriteText(path, Line(starts[1].first, starts[1].second));

    Scan scan;
    scan.Run(ring.info);
    const auto expected = ExpectedSegments(ring, {starts[1]});
    EXPECT_EQ(scan.index.GetSegments(), expected);
    // The file found is the one rewritten; no second EVENTIND appears beside it.
    EXPECT_EQ(ReadText(path), RewrittenEventInd(expected));
    struct stat st {};
    EXPECT_NE(::stat(ring.EventIndPath().c_str(), &st), 0);
}

// A huge EVENTIND is read only up to its line limit; entries after it are not looked at.
TEST(SegmentIndex, HugeEventIndIsReadUpToItsLimit) {
    const LocalZone zone("UTC0");
    struct Case {
        const char* name;
        std::string (*tail)();
    };
    const Case cases[] = {
        {"ManyLinesBeforeTheLastEntry",
         [] {
             std::string t;
             for (std::size_t i = 0; i < EventIndLimits{}.maxLines; ++i) t += "x\n";
             return t;
         }},
        {"OneEndlessLineBeforeTheLastEntry", [] { return std::string(8 << 20, '1') + "\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRing ring;
        ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}})));
        const auto& starts = ring.fixture.eventStarts;
        WriteText(ring.EventIndPath(),
                  Line(starts[0].first, starts[0].second) + c.tail() + Line(starts[1].first, starts[1].second));
        Scan scan;
        scan.Run(ring.info);
        EXPECT_EQ(scan.index.GetSegments(), ExpectedSegments(ring, {starts[0]}));
    }
}

// A write-protected card: the old EVENTIND stays as it was, the segments are shown and the scan
// ends. The scan runs in a child process as a user that may not write the folder.
TEST(SegmentIndex, ReadOnlyCardKeepsEventIndAndShowsSegments) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}})));
    const auto& starts = ring.fixture.eventStarts;
    // A garbage line that a rewrite would drop.
    const std::string old = "junk\n" + Line(starts[1].first, starts[1].second);
    WriteText(ring.EventIndPath(), old);
    const auto expected = ExpectedSegments(ring, {starts[1]});

    ASSERT_EQ(::chmod(ring.folder.Path().c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        RecordingView view;
        int code = 0;
        {
            CRecSegmentIndex index(&view);
            index.AttachRing(&ring.info);
            if (!index.StartScan(0)) ::_exit(11);
            index.WaitForScan();
            if (index.GetScanState() != RecScanState::Done)
                code = 12;
            else if (index.GetSegments() != expected)
                code = 13;
            else if (view.Rows().size() != expected.size())
                code = 14;
            else if (index.LastRewriteError().empty())
                code = 15;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(ring.folder.Path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user switch, 11 no start, 12 not done, 13 segments, 14 rows, "
                                         "15 no rewrite error";
    EXPECT_EQ(ReadText(ring.EventIndPath()), old);
}

TEST(SegmentIndex, FirstRowOnlyForARangeLongerThanOneSecond) {
    const LocalZone zone("UTC0");
    RecFixtureSpec spec = PartRing({});
    spec.recordedBlocks = 6;  // text block and five video blocks of second 0
    TestRing ring;
    ASSERT_TRUE(ring.Write(spec));
    ASSERT_EQ(ring.info.range.start.time, ring.info.range.end.time);
    Scan scan;
    scan.index.AttachRing(&ring.info);
    EXPECT_TRUE(scan.view.Rows().empty());
    ASSERT_TRUE(scan.index.StartScan(0));
    scan.index.WaitForScan();
    EXPECT_TRUE(scan.view.Rows().empty());
    EXPECT_TRUE(scan.view.Marks().empty());
}

TEST(SegmentIndex, SegmentAcrossMidnightShowsBothDays) {
    const LocalZone zone("CET-1");
    RecFixtureSpec spec = PartRing({{30, 2}});
    spec.startTime = 1700002800 - 20;  // 2023-11-14 23:59:40 local
    spec.blocksPerFile = 200;
    spec.recordedBlocks = 400;
    TestRing ring;
    ASSERT_TRUE(ring.Write(spec));
    Scan scan;
    scan.Run(ring.info);
    const std::vector<Row> rows = scan.view.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].texts[1], "2023-11-14 23:59:40");
    EXPECT_EQ(rows[1].texts[2], "2023-11-15 00:00:09");
    EXPECT_EQ(rows[1].texts[3], "00:00:30");
    EXPECT_EQ(rows[2].texts[1], "2023-11-15 00:00:10");
    const std::vector<Mark> marks = scan.view.Marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], (Mark{1700002800 - 20, 1700002800 + 9}));
}

TEST(SegmentIndex, SecondStartShowsTheSegmentsOnce) {
    const LocalZone zone("UTC0");
    for (bool eventInd : {false, true}) {
        SCOPED_TRACE(eventInd ? "EVENTIND" : "full scan");
        RecFixtureSpec spec = PartRing({{4, 2}, {9, 1}});
        spec.writeEventInd = eventInd;
        TestRing ring;
        ASSERT_TRUE(ring.Write(spec));
        Scan scan;
        scan.Run(ring.info);
        const std::vector<Row> first = scan.view.Rows();
        ASSERT_TRUE(scan.index.StartScan(0));
        scan.index.WaitForScan();
        EXPECT_EQ(scan.view.Rows(), first);
        EXPECT_EQ(scan.index.GetSegments(), ExpectedSegments(ring, ring.fixture.eventStarts));
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Done);
    }
}

TEST(SegmentIndex, StartNeedsARing) {
    RecordingView view;
    CRecSegmentIndex index(&view);
    EXPECT_FALSE(index.StartScan(0));
    index.AttachRing(nullptr);
    EXPECT_FALSE(index.StartScan(0));
    EXPECT_EQ(index.GetScanState(), RecScanState::Stopped);
    EXPECT_EQ(view.Clears(), 1);
}

// The run states as the "Find" commands drive them. The view's hook runs on the scan thread
// here (no user interface), right after a row was added.
TEST(SegmentIndex, PauseResumeAndStopOfAFullScan) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(PartRing({{4, 2}, {9, 1}, {13, 2}})));
    const auto expected = ExpectedSegments(ring, ring.fixture.eventStarts);

    // Starts the scan and pauses it from the view as the first segment's row arrives.
    const auto startPaused = [&](Scan& scan, platform::Event& paused) {
        scan.view.onRowAdded = [&](int added) {
            if (added == 2) {
                scan.index.PauseScan();
                paused.Set();
            }
        };
        scan.index.AttachRing(&ring.info);
        ASSERT_TRUE(scan.index.StartScan(0));
        paused.Wait();
    };
    {
        SCOPED_TRACE("pause after the first segment, then resume");
        Scan scan;
        platform::Event paused(platform::Event::ResetMode::Manual);
        startPaused(scan, paused);
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Paused);
        EXPECT_EQ(scan.view.Rows().size(), 2u);
        scan.index.PauseScan();
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Paused);
        scan.index.ResumeScan();
        scan.index.WaitForScan();
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Done);
        EXPECT_EQ(scan.index.GetSegments(), expected);
        // Resume and pause after the end change nothing.
        scan.index.ResumeScan();
        scan.index.PauseScan();
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Done);
    }
    {
        SCOPED_TRACE("stop while paused");
        Scan scan;
        platform::Event paused(platform::Event::ResetMode::Manual);
        startPaused(scan, paused);
        scan.index.StopScan();
        // The woken scan thread may already have reached its final state.
        const RecScanState afterStop = scan.index.GetScanState();
        EXPECT_TRUE(afterStop == RecScanState::Stopped || afterStop == RecScanState::Done);
        scan.index.WaitForScan();
        EXPECT_EQ(scan.index.GetScanState(), RecScanState::Done);
        // No final segment after a stop.
        EXPECT_EQ(scan.index.GetSegments(), std::vector<RecSegment>(expected.begin(), expected.begin() + 2));
    }
}

TEST(SegmentIndex, PauseDuringAnEventIndScanShowsPausedUntilItEnds) {
    const LocalZone zone("UTC0");
    RecFixtureSpec spec = PartRing({{4, 2}, {9, 1}, {13, 2}});
    spec.writeEventInd = true;
    TestRing ring;
    ASSERT_TRUE(ring.Write(spec));
    Scan scan;
    std::vector<RecScanState> seen;
    scan.view.onRowAdded = [&](int added) {
        if (added == 2) scan.index.PauseScan();
        if (added >= 2) seen.push_back(scan.index.GetScanState());
    };
    scan.index.AttachRing(&ring.info);
    ASSERT_TRUE(scan.index.StartScan(0));
    scan.index.WaitForScan();
    EXPECT_EQ(seen, std::vector<RecScanState>(4, RecScanState::Paused));
    EXPECT_EQ(scan.index.GetScanState(), RecScanState::Done);
    EXPECT_EQ(scan.index.GetSegments(), ExpectedSegments(ring, ring.fixture.eventStarts));
}

// A ring of many members is listed by bisection and a damaged or blank member the bisection
// never read stays in the list. The full scan meets it as it meets damaged blocks, and goes on
// to the range end.
struct UnreadMemberCase {
    const char* name;
    recfixture::FileDamageKind damage;
};

void PrintTo(const UnreadMemberCase& row, std::ostream* os) { *os << row.name; }

class UnreadMemberOfALargeRing : public ::testing::TestWithParam<UnreadMemberCase> {};

TEST_P(UnreadMemberOfALargeRing, FullScanReachesTheRangeEnd) {
    const LocalZone zone("UTC0");
    // 48 members of 8 blocks, wrapped inside member 17; the bisection does not read member 35.
    constexpr int kUnread = 35;
    testsupport::TempDir folder{"vistrel-seg-many"};
    RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = 48;
    spec.blocksPerFile = 8;
    spec.recordedBlocks = 48 * 8 + 17 * 8 + 3;
    spec.video.assign(512, 0x5A);
    spec.fileDamage = {{kUnread, GetParam().damage, 8 * static_cast<std::int64_t>(REC_BLOCK_SIZE)}};
    const recfixture::RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
    ASSERT_EQ(ring.Listing(), RecRingListing::Bisected);
    const RecRingInfo& info = ring.Info();
    ASSERT_EQ(info.fileCount, 48);
    ASSERT_EQ(info.files[kUnread].firstTimeState, RecFirstTime::NotRead);

    Scan scan;
    scan.Run(info);
    const std::vector<RecSegment> segments = scan.index.GetSegments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front().endFile, info.range.end.file);
    EXPECT_EQ(segments.front().endBlock, info.range.end.block);
    EXPECT_EQ(segments.back().endTime, info.range.end.time);
    ASSERT_FALSE(scan.progress.Percents().empty());
    EXPECT_EQ(scan.progress.Percents().back(), 100);

    // Asked for, the member's first time is read once and found missing.
    EXPECT_EQ(ring.MemberFirstTime(kUnread), std::nullopt);
    EXPECT_EQ(ring.Info().files[kUnread].firstTimeState, RecFirstTime::NoRecordedBlock);
    const std::uint64_t reads = ring.BlocksRead();
    EXPECT_EQ(ring.MemberFirstTime(kUnread), std::nullopt);
    EXPECT_EQ(ring.BlocksRead(), reads);
}

INSTANTIATE_TEST_SUITE_P(SegmentIndex, UnreadMemberOfALargeRing,
                         ::testing::Values(UnreadMemberCase{"RandomBytes", recfixture::FileDamageKind::RandomBytes},
                                           UnreadMemberCase{"AllBlank", recfixture::FileDamageKind::AllBlank}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
