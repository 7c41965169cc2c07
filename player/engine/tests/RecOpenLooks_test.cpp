// Opening a recording looks at each ring member once: one stat-family system call per member on
// the thread that opens it, however the ring is listed and wherever its range lies (a card of
// hundreds of files used to cost four or more per member). Counted for real: the engine's open
// runs in rec_open_probe under strace, and the calls that name a member, by its path or by a
// descriptor open on it, are counted per member.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recfixture/RecFixture.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

namespace {

using recfixture::FileDamage;
using recfixture::FileDamageKind;
using recfixture::RecFixtureResult;
using recfixture::RecFixtureSpec;

struct LookRow {
    std::string name;
    int files;
    int blocksPerFile;
    std::int64_t recorded;
    std::vector<FileDamage> damage{};
    std::string extension = ".rec";        // as the recorder named the members
    std::string chosenExtension = ".rec";  // as the user's choice names them
    std::vector<std::string> fileNames{};  // a single file
};

void PrintTo(const LookRow& row, std::ostream* os) { *os << row.name; }

// The stat-family calls of thread `tid` in an strace -f -y trace, per member path.
std::map<std::string, int> LooksPerMember(const std::string& trace, const std::string& tid,
                                          const std::vector<std::string>& members) {
    static const char* const kStatCalls[] = {"stat(", "lstat(", "fstat(", "newfstatat(", "fstatat64(", "statx("};
    std::map<std::string, int> looks;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string lineTid, call;
        fields >> lineTid >> call;
        if (lineTid != tid) continue;
        bool isStat = false;
        for (const char* name : kStatCalls) isStat = isStat || call.rfind(name, 0) == 0;
        if (!isStat) continue;
        for (const std::string& member : members)
            if (line.find(member) != std::string::npos) ++looks[member];
    }
    return looks;
}

class RecOpenLooks : public testing::TestWithParam<LookRow> {};

TEST_P(RecOpenLooks, EachMemberOnce) {
    const LookRow& row = GetParam();
    std::string out;
    if (testsupport::RunCommand("command -v strace", out) != 0) GTEST_SKIP() << "strace is not installed";
    if (testsupport::RunCommand("strace -o /dev/null true 2>&1", out) != 0)
        GTEST_SKIP() << "strace cannot trace here: " << out;

    testsupport::TempDir temp("openlooks");
    RecFixtureSpec spec;
    spec.folder = temp.Path();
    spec.fileCount = row.files;
    spec.blocksPerFile = row.blocksPerFile;
    spec.recordedBlocks = row.recorded;
    spec.fileDamage = row.damage;
    spec.extension = row.extension;
    spec.fileNames = row.fileNames;
    // Opening reads headers and times, and the stream only as far as its first whole picture:
    // the 512 bytes are two intra pictures.
    spec.video.assign(512, 0x5A);
    constexpr std::array<std::uint8_t, 5> kIntraPicture{0, 0, 1, 0xB6, 0x10};
    std::copy_n(kIntraPicture.begin(), kIntraPicture.size(), spec.video.begin());
    std::copy_n(kIntraPicture.begin(), kIntraPicture.size(), spec.video.begin() + 256);
    // Few blocks a second, so that no two of the small members start in the same second and the
    // newest member is the one the recorder wrote last.
    spec.videoBlocksPerSecond = 1;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    std::vector<std::string> members;
    for (const std::string& path : fixture.paths)
        if (::access(path.c_str(), F_OK) == 0) members.push_back(path);
    ASSERT_FALSE(members.empty());
    const std::string chosen = row.fileNames.empty()
                                   ? temp.Path() + "/" + recfixture::RingMemberName(1, row.files, row.chosenExtension)
                                   : fixture.paths.front();

    const std::string trace = temp.File("open.trace");
    // LeakSanitizer cannot work in a traced process; the probe's leaks are not what is tested.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -y -qq "
        "-e trace=%stat,%lstat,%fstat -o " +
        testsupport::Quote(trace) + " " + testsupport::Quote(REC_OPEN_PROBE) + " " + testsupport::Quote(chosen);
    ASSERT_EQ(testsupport::RunCommand(command, out), 0) << out;
    std::istringstream printed(out);
    std::string word, tid;
    std::int32_t fileCount = 0, totalBlocks = 0;
    printed >> word >> tid;
    ASSERT_EQ(word, "pid") << out;
    printed >> word >> fileCount >> totalBlocks;
    ASSERT_EQ(word, "opened") << out;
    EXPECT_EQ(fileCount, fixture.expected.fileCount);
    EXPECT_EQ(totalBlocks, fixture.expected.totalBlocks);

    const std::map<std::string, int> looks = LooksPerMember(trace, tid, members);
    for (const std::string& member : members) {
        const auto it = looks.find(member);
        EXPECT_EQ(it == looks.end() ? 0 : it->second, 1) << member;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecOpenLooks,
    testing::Values(
        // Listed by bisection over the members' first blocks; the range wraps inside member 101.
        LookRow{.name = "card_of_240_members_listed_by_bisection",
                .files = 240,
                .blocksPerFile = 4,
                .recorded = 340LL * 4 + 2},
        // First pass: members 61..240 blank; the listing leaves them out but has looked at them.
        LookRow{.name = "card_in_its_first_pass", .files = 240, .blocksPerFile = 4, .recorded = 60LL * 4 + 1},
        // Block 0 of the first member is not what a clean ring holds: the bisection gives up and
        // the ring is listed again in full, opening every member a second time.
        LookRow{.name = "damaged_member_listed_in_full_after_bisection",
                .files = 40,
                .blocksPerFile = 4,
                .recorded = 50LL * 4 + 3,
                .damage = {{0, FileDamageKind::RandomBytes, 4LL * 8224}}},
        LookRow{.name = "small_ring_listed_in_full", .files = 12, .blocksPerFile = 4, .recorded = 20LL * 4 + 1},
        // The user's choice names the members in another case than the card does.
        LookRow{.name = "members_found_in_another_case",
                .files = 40,
                .blocksPerFile = 4,
                .recorded = 50LL * 4 + 1,
                .extension = ".REC"},
        LookRow{.name = "single_file", .files = 1, .blocksPerFile = 16, .recorded = 10, .fileNames = {"clip.rec"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
