// The start of an updater on its program folder: the folder's lock, the repair of an install cut
// off and the one line that says what it did, and records that no install left (hand-placed,
// not regular files, claims about files no install made), which are refused whole with nothing
// changed and a box that names them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CUpdateApp.h"
#include "InstallUpdate.h"
#include "ProgramFolderLock.h"
#include "packagewriter/CardPackageWriter.h"
#include "platform/MessageBox.h"
#include "profile/ProfileFile.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"

namespace fs = std::filesystem;
using vistrel::StartUp;

namespace {

// Thrown at a checkpoint: the install stops there, as a killed one would (only its staging goes).
struct CutOff {};

// These names make the package's members, the old files of Reset and the names ExpectWhole checks,
// so the three stay in step.
const char* const kFiles[] = {"Vistrel", "zh_CN.dll", "zh_TW.dll"};
// Compared with the whole text of the box, not a part of it, so a change of the program's wording
// must be made here too.
constexpr const char* kUndone = "The last update was cut off and was undone";
constexpr const char* kFinished = "The last update was cut off and was finished";

// Replaces what the file held. The parent folder must exist: a stream that fails to open writes
// nothing and reports nothing.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything below a folder with its kind, never opening anything but regular files (a pipe
// would block): regular files with their mode and bytes, links with where they point.
std::map<std::string, std::string> State(const fs::path& folder) {
    // Keyed by the path relative to the folder and sorted by the map, so two states compare equal
    // whatever order the folder is listed in.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        const std::string name = entry.path().lexically_relative(folder).string();
        // lstat describes a link itself and not its target, which keeps a planted link apart from
        // a regular file with the same bytes.
        if (::lstat(entry.path().c_str(), &st) != 0) {
            out[name] = "gone";
        } else if (S_ISREG(st.st_mode)) {
            // The mode is written in decimal: a file of mode 0644 holding "old Vistrel" gives "420
            // old Vistrel". A repair that restores the bytes but not the permissions is therefore
            // noticed as well.
            out[name] = std::to_string(st.st_mode & 07777) + " " + ReadFile(entry.path());
        } else if (S_ISLNK(st.st_mode)) {
            out[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else {
            out[name] = S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "pipe" : "other";
        }
    }
    return out;
}

// Runs the updater's start-up inside the test process on a program folder and a private temporary
// folder of its own. Tests call Install to reach a state, then TakeProgramFolder to repair it.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = base_ / "app";
        tmp_ = base_ / "tmp";
        fs::create_directories(app_);
        fs::create_directories(tmp_);
        // Needs both folders to exist already, since it lists one and writes into the other.
        Reset();
        // The fixed seed gives the same package in each run. The noise far outweighs the three
        // short members, so the package as a whole barely compresses.
        std::mt19937 random(11);
        std::vector<std::uint8_t> noise(8192);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        packagewriter::CardPackageWriter writer;
        for (const char* name : kFiles) {
            const std::string bytes = std::string("new ") + name;
            writer.Add(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        // Not one of the files an update replaces: if an install did put it in the program folder,
        // the list of names in ExpectWhole would no longer match.
        writer.Add("notes.bin", noise);
        ASSERT_TRUE(writer.Write(base_ / "VistrelV1.3.QVX"));
    }

    // The old version 1.2, nothing else, and a killed run's description copy in the private folder.
    void Reset() {
        // remove_all also clears folders that a row or a failed install left, and the record with
        // them, so a loop can call this between its rows.
        for (const auto& entry : fs::directory_iterator(app_)) fs::remove_all(entry.path());
        WriteFile(app_ / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
        for (const char* name : kFiles) WriteFile(app_ / name, std::string("old ") + name);
        // A marker for the clean-up: it must be gone after a start that repaired the folder, and
        // still be there after one that found the folder busy.
        WriteFile(tmp_ / "VistrelUpdate-Update-a1b2c3.ini", "[VistrelDravik]\nVERSION=1.3\n");
    }

    // Installs version 1.3; a moment given stops the install there as a kill would.
    vistrel::InstallResult Install(const std::string& cutAt = {}, const vistrel::InstallCheckpoint& also = {}) {
        // The install is given the package as an open descriptor. This function keeps ownership
        // and closes it on both ways out, after a normal end and after a cut.
        const int package = ::open((base_ / "VistrelV1.3.QVX").c_str(), O_RDONLY | O_CLOEXEC);
        vistrel::InstallResult result;
        try {
            result = vistrel::InstallUpdate(app_, {package}, "1.3", vistrel::RenameReplace, {},
                                            [&](const std::string& moment) {
                                                // The extra hook runs before the cut, so it still
                                                // sees the moment at which the install is stopped.
                                                if (also) also(moment);
                                                // The exception leaves through InstallUpdate and
                                                // unwinds its stack, which SIGKILL would not do.
                                                // With an empty cutAt no named moment matches and
                                                // the install runs to its own end.
                                                if (moment == cutAt) throw CutOff{};
                                            });
        } catch (const CutOff&) {
            result.what = "cut off at " + cutAt;
        }
        ::close(package);
        return result;
    }

    // Empty when the settings hold no VERSION, which matches neither 1.2 nor 1.3.
    std::string Version() const {
        return vistrel::ReadProfileString(app_ / "config.ini", "GlobalKestrin", "VERSION", "");
    }

    fs::path Record() const { return app_ / ".VistrelUpdate.install"; }

    // Wholly the old version or wholly the new one, with its VERSION and nothing beside it.
    void ExpectWhole(bool isNew) const {
        // Lists every name in the folder, hidden ones included, so a forgotten record or a kept
        // file such as .Vistrel.old fails the comparison.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Byte order puts capitals before small letters, hence Vistrel ahead of config.ini. The
        // updater itself is not in this folder, as the tests call its code directly.
        EXPECT_EQ(names, (std::vector<std::string>{"Vistrel", "config.ini", "zh_CN.dll", "zh_TW.dll"}));
        for (const char* name : kFiles) EXPECT_EQ(ReadFile(app_ / name), (isNew ? "new " : "old ") + std::string(name));
        EXPECT_EQ(Version(), isNew ? "1.3" : "1.2");
    }

    // Constructed before SetUp runs, which derives app_ and tmp_ from it. The package and the
    // target of the planted link lie here too, outside the program folder, so State(app_) does not
    // see them.
    testsupport::TempDir base_{"vistrel-startup"};
    fs::path app_, tmp_;
};

// A record in the form an install writes, of the lines given.
std::string RecordText(const std::string& lines) { return "VistrelUpdate install record 2\nVERSION=1.3\n" + lines; }

// "<size> <sha256>" of bytes, as the record names a new file.
std::string DigestText(const std::string& bytes) {
    // The hash has 32 bytes, so the text needs 2 * 32 + 1 = 65 characters for sodium_bin2hex,
    // which ends it with a null. pop_back drops that null and leaves 64 digits: "x" gives "1 ",
    // then its 64 digits.
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex(2 * sizeof hash + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash, sizeof hash);
    hex.pop_back();
    return std::to_string(bytes.size()) + " " + hex;
}

// One planted record. place gets the program folder and the record's path, and may put further
// files beside the record to contradict what it claims.
struct HostileRow {
    const char* name;
    std::function<void(const fs::path& app, const fs::path& record)> place;
    const char* said;  // part of the box's text: what the file is
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

// Each row starts from the untouched version 1.2 of SetUp, so a record's claims are judged against
// files that hold "old " and their name.
class HostileRecord : public StartUpTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileRecord, IsRefusedWithABoxAndNothingChanged) {
    testsupport::Watchdog dog(GetParam().name);  // a record that blocks must not hang the start
    GetParam().place(app_, Record());
    // Taken after the row has placed its files, so the planted record and its neighbours must
    // survive the refusal as well.
    const auto before = State(app_);
    // Stands before the start is made, so that it is the one to answer and record the box.
    platform::ScriptedBoxAnswerer answerer;
    vistrel::ProgramFolderLock lock;
    EXPECT_EQ(vistrel::TakeProgramFolder(app_, tmp_, lock), StartUp::Refused);
    EXPECT_EQ(State(app_), before) << "the program folder is left as it is";
    const auto asked = answerer.Asked();
    // Fatal on purpose: the lines below index the first box.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].icon, platform::BoxIcon::Error);
    // rfind with position 0 can match only at the very start, so this checks how the text begins.
    EXPECT_EQ(asked[0].text.rfind("The record of the last update cannot be trusted: ", 0), 0u) << asked[0].text;
    EXPECT_NE(asked[0].text.find(Record().string()), std::string::npos) << "the box names the record";
    EXPECT_NE(asked[0].text.find(GetParam().said), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find("Nothing was changed."), std::string::npos);
}

// The first rows are refused for what the record is: its kind or its size. The next two fail on
// its text, and the rest are well-formed lines that the files in the folder, or a missing digest,
// do not bear out.
INSTANTIATE_TEST_SUITE_P(Rows, HostileRecord,
                         ::testing::Values(
                             HostileRow{
                                 "ANamedPipe",
                                 [](const fs::path&, const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); },
                                 "a named pipe, not a record of an install"},
                             HostileRow{"AFolder",
                                        [](const fs::path&, const fs::path& r) {
                                            // The folder holds a file with record text in the
                                            // usual form, which must not be picked up in place of
                                            // the record.
                                            fs::create_directories(r);
                                            WriteFile(r / "inside", RecordText("FILE=Vistrel added 1 " +
                                                                               std::string(64, 'a') + "\n"));
                                        },
                                        "a folder, not a record of an install"},
                             HostileRow{"ALinkToARecord",
                                        [](const fs::path& app, const fs::path& r) {
                                            // The target's claim is true: its digest is that of
                                            // the zh_TW.dll now in the folder. Followed, it would
                                            // let the repair remove that file as one the update
                                            // added, so this row fails unless the link itself is
                                            // refused.
                                            WriteFile(app.parent_path() / "elsewhere",
                                                      RecordText("FILE=zh_TW.dll added " + DigestText("old zh_TW.dll") +
                                                                 "\n"));
                                            fs::create_symlink(app.parent_path() / "elsewhere", r);
                                        },
                                        "a symbolic link, not a record of an install"},
                             HostileRow{"Huge",
                                        [](const fs::path&, const fs::path& r) {
                                            // 5000 line ends after a correct heading: the size
                                            // alone, over the limit of 4096 bytes, is what gets it
                                            // refused.
                                            WriteFile(r, RecordText(std::string(5000, '\n')));
                                        },
                                        "larger than 4096 bytes"},
                             HostileRow{"AFileOutsideTheInstall",
                                        [](const fs::path&, const fs::path& r) {
                                            // The digest is well formed, so the name is what is
                                            // wrong: it climbs out of the program folder and is
                                            // not among the installed files.
                                            WriteFile(r,
                                                      RecordText("FILE=../config.ini added " + DigestText("x") + "\n"));
                                        },
                                        "not a record of an install written by this updater"},
                             HostileRow{"AVersionThatIsAPath",
                                        [](const fs::path&, const fs::path& r) {
                                            // The heading is right and there are no FILE lines,
                                            // which leaves the slashes in the version as the
                                            // reason.
                                            WriteFile(r, "VistrelUpdate install record 2\nVERSION=1.3/../x\n");
                                        },
                                        "not a record of an install written by this updater"},
                             HostileRow{"TheProgramAdded",
                                        [](const fs::path&, const fs::path& r) {
                                            // Undoing an added file means removing it. The folder
                                            // holds "old Vistrel" while the digest is that of "new
                                            // Vistrel", so the program must stay.
                                            WriteFile(r, RecordText("FILE=Vistrel added " + DigestText("new Vistrel") +
                                                                    "\n"));
                                        },
                                        "Vistrel: not the file the update added"},
                             HostileRow{"TheProgramAddedInTheFirstFormat",
                                        [](const fs::path&, const fs::path& r) {
                                            // The first format has no "2" in its heading and no
                                            // size or digest after "added", so there is nothing to
                                            // compare the program with before removing it.
                                            WriteFile(
                                                r, "VistrelUpdate install record\nVERSION=1.3\nFILE=Vistrel added\n");
                                        },
                                        "cannot be checked"},
                             HostileRow{"TheOldProgramALink",
                                        [](const fs::path& app, const fs::path& r) {
                                            // The record is one a real install could have left.
                                            // Only the kept file is wrong: putting it back would
                                            // make the program a link to a shell.
                                            WriteFile(
                                                r, RecordText("FILE=Vistrel old " + DigestText("new Vistrel") + "\n"));
                                            fs::create_symlink("/bin/sh", app / ".Vistrel.old");
                                        },
                                        ".Vistrel.old: a symbolic link, not an old file an install kept"},
                             HostileRow{"TheOldProgramAFolder",
                                        [](const fs::path& app, const fs::path& r) {
                                            // The same believable record as in the row above, now
                                            // with a folder where the kept file should be.
                                            WriteFile(
                                                r, RecordText("FILE=Vistrel old " + DigestText("new Vistrel") + "\n"));
                                            fs::create_directories(app / ".Vistrel.old");
                                        },
                                        ".Vistrel.old: a folder, not an old file an install kept"},
                             HostileRow{"AnOldFileBesideAnAddedOne",
                                        [](const fs::path& app, const fs::path& r) {
                                            // The digest matches the file in place, so the claim
                                            // of an added file would pass by itself. The kept old
                                            // file contradicts it: an added file had no
                                            // predecessor to keep.
                                            WriteFile(r, RecordText("FILE=zh_TW.dll added " +
                                                                    DigestText("old zh_TW.dll") + "\n"));
                                            WriteFile(app / ".zh_TW.dll.old", "someone's file");
                                        },
                                        "the record says the update added zh_TW.dll"},
                             HostileRow{"AnOldFileBesideAForeignProgram",
                                        [](const fs::path& app, const fs::path& r) {
                                            // The program in place holds "old Vistrel", which is
                                            // neither the new file of the digest nor the same as
                                            // the kept file, so the repair cannot tell which one
                                            // belongs here.
                                            WriteFile(
                                                r, RecordText("FILE=Vistrel old " + DigestText("new Vistrel") + "\n"));
                                            WriteFile(app / ".Vistrel.old", "someone's program");
                                        },
                                        "Vistrel: neither the old file nor the new one the record names"},
                             HostileRow{"MarkedButTheFilesAreNotTheNewOnes",
                                        [](const fs::path& app, const fs::path& r) {
                                            // DONE claims that all new files are in place, after
                                            // which finishing would delete the kept ones. The
                                            // program still has its old bytes, so deleting
                                            // .Vistrel.old has to be refused.
                                            WriteFile(r, RecordText("FILE=Vistrel old " + DigestText("new Vistrel") +
                                                                    "\nDONE\n"));
                                            WriteFile(app / ".Vistrel.old", "old Vistrel");
                                        },
                                        "Vistrel: not the new file the record names"}),
                         ::testing::PrintToStringParamName());

// One moment of a cut and what the next start makes of it.
struct CutRow {
    const char* name;
    std::string cutAt;  // "" lets the install end by itself
    bool wholeNew;      // after the start
    const char* said;   // the one line the start says; nullptr: nothing
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

// Unlike the hostile records, these are written by InstallUpdate itself, so the start has to
// accept them.
class CutInstall : public StartUpTest, public ::testing::WithParamInterface<CutRow> {};

TEST_P(CutInstall, TheStartRepairsItAndSaysWhatItDid) {
    const CutRow& row = GetParam();
    // The result is not looked at: a cut install has none of interest, and for the row that runs
    // to its end the folder's state below tells whether it worked.
    Install(row.cutAt);
    if (row.cutAt.empty()) {
        EXPECT_FALSE(fs::exists(Record())) << "no record stays after a successful install";
    }
    platform::ScriptedBoxAnswerer answerer;
    vistrel::ProgramFolderLock lock;
    EXPECT_EQ(vistrel::TakeProgramFolder(app_, tmp_, lock), StartUp::Go);
    ExpectWhole(row.wholeNew);
    const auto asked = answerer.Asked();
    // A start with nothing to repair must stay silent, so the row without a text also checks that
    // no box came up.
    if (row.said) {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, row.said);
        EXPECT_EQ(asked[0].icon, platform::BoxIcon::Information);
    } else {
        EXPECT_TRUE(asked.empty());
    }
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a killed run's leftovers go right after the repair";
}

// The mark is the turning point: cut at any moment before "marked" the old version comes back,
// from "marked" on the new one is completed.
INSTANTIATE_TEST_SUITE_P(Moments, CutInstall,
                         ::testing::Values(CutRow{"BeforeTheFirstFile", "record written", false, kUndone},
                                           CutRow{"TheProgramBesideTheOld", "beside Vistrel", false, kUndone},
                                           CutRow{"AfterTheSecondFile", "replaced zh_CN.dll", false, kUndone},
                                           CutRow{"Marked", "marked", true, kFinished},
                                           CutRow{"OldFilesGone", "old files removed", true, kFinished},
                                           CutRow{"NotCutOff", "", true, nullptr}),
                         ::testing::PrintToStringParamName());

// Undoing an added file deletes it, so the repair must first compare it with the digest in the
// record. A file changed since then makes the start refuse as a whole.
TEST_F(StartUpTest, AFileTheUpdateAddedGoesOnlyWhenItIsTheNewOne) {
    struct Row {
        const char* name;
        bool replacedByHand;  // the added file is someone else's by the time of the repair
    };
    for (const Row& row : {Row{"the update's file", false}, Row{"a file put there since", true}}) {
        SCOPED_TRACE(row.name);
        Reset();
        // Without this file the update adds it instead of replacing it, and the record says so.
        fs::remove(app_ / "zh_TW.dll");
        // The last file is in place but the record is not marked yet, so the repair has to undo
        // and not finish.
        Install("replaced zh_TW.dll");
        // Makes sure the cut came after the file was added; otherwise its absence at the end would
        // prove nothing.
        ASSERT_EQ(ReadFile(app_ / "zh_TW.dll"), "new zh_TW.dll");
        if (row.replacedByHand) WriteFile(app_ / "zh_TW.dll", "the user's own zh_TW.dll");
        const auto before = State(app_);
        platform::ScriptedBoxAnswerer answerer;
        vistrel::ProgramFolderLock lock;
        const StartUp start = vistrel::TakeProgramFolder(app_, tmp_, lock);
        if (row.replacedByHand) {
            EXPECT_EQ(start, StartUp::Refused);
            // The other files stay at the new version too: the refusal comes before the first
            // change, not half way through the undo.
            EXPECT_EQ(State(app_), before);
        } else {
            EXPECT_EQ(start, StartUp::Go);
            EXPECT_FALSE(fs::exists(app_ / "zh_TW.dll"));
            EXPECT_EQ(ReadFile(app_ / "Vistrel"), "old Vistrel");
            EXPECT_FALSE(fs::exists(Record()));
        }
    }
}

// The record cannot be marked: every replaced file and the old VERSION come back.
TEST_F(StartUpTest, AFailedMarkPutsEveryOldFileBack) {
    for (const bool adds : {false, true}) {
        SCOPED_TRACE(adds ? "the last file is added" : "every file replaced");
        Reset();
        if (adds) fs::remove(app_ / "zh_TW.dll");
        // Holds modes as well as bytes, and in the second pass no zh_TW.dll, so an equal state
        // later means the added file was taken away again.
        const auto before = State(app_);
        // A folder where the marked record is written beside its place makes that write fail.
        const fs::path beside = app_ / ".VistrelUpdate.install.new";
        // No cut is given, so InstallUpdate meets the failed write itself and must roll back
        // within the same call, without a later start.
        const vistrel::InstallResult result = Install({}, [&](const std::string& moment) {
            // The last moment before the mark. It has the same name whether the file was replaced
            // or added, so the hook serves both passes.
            if (moment == "replaced zh_TW.dll") {
                fs::create_directories(beside);
                // A folder that is not empty cannot be removed by a plain rmdir or replaced by a
                // rename, so the obstacle holds.
                WriteFile(beside / "blocker", "");
            }
        });
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.what.find(".VistrelUpdate.install"), std::string::npos) << result.what;
        // The test's own obstacle has to go before the states are compared, as it was not there in
        // the first one.
        fs::remove_all(beside);
        EXPECT_EQ(State(app_), before);
        EXPECT_EQ(Version(), "1.2");
    }
}

TEST_F(StartUpTest, OnlyTheUpdaterHoldingTheFolderRepairsIt) {
    // Install does not take the folder's lock, so the half-done state is made first and the lock
    // of the other updater is taken afterwards.
    Install("replaced Vistrel");  // the other updater is half way through its install
    const auto before = State(app_);
    vistrel::ProgramFolderLock other;
    // Both locks live in one process here, so the test needs a lock that also keeps out a second
    // holder in the same process.
    ASSERT_EQ(other.Take(app_), vistrel::ProgramFolderLock::State::Held);
    {
        // A block of its own for each start, so that each answerer counts only the box of that
        // start.
        platform::ScriptedBoxAnswerer answerer;
        vistrel::ProgramFolderLock lock;
        EXPECT_EQ(vistrel::TakeProgramFolder(app_, tmp_, lock), StartUp::Busy);
        EXPECT_EQ(State(app_), before) << "nothing repaired";
        EXPECT_TRUE(fs::exists(tmp_ / "VistrelUpdate-Update-a1b2c3.ini")) << "nothing of the other's removed";
        const auto asked = answerer.Asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text,
                  "Another update of the program in " + app_.string() + " is running: this start changes nothing.");
    }
    {
        platform::ScriptedBoxAnswerer answerer;
        vistrel::ProgramFolderLock lock;
        // The folder is missing, so the lock cannot be taken at all. This has its own result,
        // apart from Busy, and the box ends with the system's text for the error.
        EXPECT_EQ(vistrel::TakeProgramFolder(app_ / "gone", tmp_, lock), StartUp::NoFolder);
        const auto asked = answerer.Asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text,
                  "The program folder " + (app_ / "gone").string() + " cannot be opened: No such file or directory");
    }
    // No file is made for the lock.
    EXPECT_EQ(State(app_), before);
}

}  // namespace
