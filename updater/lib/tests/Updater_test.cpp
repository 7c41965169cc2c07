/*
 * Drives the update wizard, its install step, its start gate and its signature check against a
 * local HTTP server and a throwaway program folder. The fixture lays out a version 1.2 program,
 * starts the server and loads the test key pair; a test then publishes signed packages, lists them
 * in the description the server hands out, and clicks the wizard's step button for Next and again
 * for Update. The steps end asynchronously, so tests pump the event loop until the wizard's state
 * or the end code changes. Results are judged by the wizard's state and texts, the server's
 * request log, and snapshots of the program folder taken before and after.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <zlib.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "CUpdateApp.h"
#include "CUpdateDlg.h"
#include "InstallUpdate.h"
#include "ProgramProcess.h"
#include "Signature.h"
#include "package/CardPackage.h"
#include "platform/CallGate.h"
#include "platform/EndSignals.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "profile/ProfileFile.h"
#include "qttest/QtApp.h"
#include "testsupport/Process.h"
#include "testsupport/Watchdog.h"
#include "updateserver/TestUpdateServer.h"

using namespace qttest;
using testsupport::WaitUntil;
using testsupport::Watchdog;

// POSIX leaves this declaration to the program; SpawnSleeper passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using updateserver::ServerRule;
using updateserver::TestUpdateServer;
using State = CUpdateDlg::State;

namespace {

// The version test removes the file behind this path by its own spelling, "zol/update/Update.ini"
// under the server root, so the two have to change together.
constexpr const char* kObject = "/zol/update/Update.ini";

using updateserver::ReadFile;

// Declared ahead of its definition because the tests on cancelling and on boxes start a program
// before that point.
pid_t SpawnSleeper(const fs::path& program);

// Replaces the whole content but keeps the mode of a file that exists, which is why the mode test
// sets modes with chmod after writing. The parent folder must exist, as a stream creates none.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that do not compress: packages of small members would otherwise inflate to more than ten
// times their stored size, which the package reader refuses.
std::string Noise(std::size_t count) {
    // The generator state is local, so the same count gives the same bytes in any call and a
    // shorter result is the start of a longer one.
    std::string out(count, '\0');
    // The seed must not be zero: shifts and xors turn zero into zero, and the result would be zero
    // bytes that compress to almost nothing.
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low 8 bits of the 32-bit state.
        c = static_cast<char>(x);
    }
    // Nothing here is random from run to run, so package sizes and signatures do not vary through
    // this data.
    return out;
}

// A package written without the writer's checks (which refuse hostile names).
void WriteRawPackage(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members) {
    // The entries carry names and sizes while the bytes lie end to end in the same order. With
    // members of 11 and 9 bytes, the second one's bytes start at offset 11 of the data.
    std::vector<CardPackageEntry> entries;
    std::vector<std::uint8_t> data;
    for (const auto& [name, bytes] : members) {
        entries.push_back({name, static_cast<std::uint32_t>(bytes.size())});
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> content = CardPackage::BuildContent(entries, data);
    // compress reads this value as the room in the buffer and overwrites it with the length it
    // produced, so it starts at zlib's worst case and the buffer is cut to it afterwards.
    uLongf size = compressBound(content.size());
    std::vector<std::uint8_t> packed(size);
    // A failed ASSERT leaves this helper but not the test that called it; the package file is then
    // not written.
    ASSERT_EQ(compress(packed.data(), &size, content.data(), content.size()), Z_OK);
    packed.resize(size);
    WriteFile(file, std::string(packed.begin(), packed.end()));
}

// Every entry of a folder with the bytes of its files ("<dir>" for folders).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    // The map sorts by name, so two snapshots compare equal whatever order the directory is read
    // in. Subfolders are not entered: a leftover UpdateTemp shows as an extra "<dir>" entry, but a
    // change inside a folder that exists in both does not show. Modes are not recorded either.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
    return out;
}

// gtest builds a new fixture object for each test, so no test sees another's folder, server or
// request log. Under base_ lie the program folder "app", the wizard's temporary folder "tmp" and
// the server's root "www", side by side, so that a snapshot of the program folder is not disturbed
// by the other two.
class UpdaterTest : public ::testing::Test {
protected:
    // If an ASSERT fails here, gtest skips the test body but still calls TearDown, which therefore
    // has to cope with a server that was not created.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vistrel-updater-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        app_ = base_ / "app";
        fs::create_directories(app_);
        fs::create_directories(base_ / "tmp");
        // 1.2 is the installed version the tests measure against: the usual 1.3 on offer is newer.
        // Tests that install in a loop write this file again for each row, since an install raises
        // VERSION.
        WriteFile(app_ / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\nLanguage=1\n");
        // The old files differ in content, so a rollback that put one file's bytes under another's
        // name would show in a snapshot.
        WriteFile(app_ / "Vistrel", "old program");
        WriteFile(app_ / "zh_CN.dll", "old zh_CN");
        WriteFile(app_ / "zh_TW.dll", "old zh_TW");
        server_ = std::make_unique<TestUpdateServer>(base_ / "www");
        ASSERT_TRUE(server_->Running());
        std::string why;
        // The number is the length in bytes asked of the key file. A wrong or unreadable key stops
        // the test here with its reason, instead of as a puzzling signature failure later.
        auto secret = vistrel::ReadKeyFile(VISTREL_TEST_SECRET_KEY, 64, &why);
        ASSERT_TRUE(secret) << why;
        secret_ = *secret;
        auto publicKey = vistrel::ReadKeyFile(VISTREL_TEST_PUBLIC_KEY, 32, &why);
        ASSERT_TRUE(publicKey) << why;
        // The copy checks no bounds itself; it relies on ReadKeyFile handing back the 32 bytes
        // asked for.
        std::copy(publicKey->begin(), publicKey->end(), publicKey_.begin());
    }
    // The server goes first because its document root lies inside the folder that is removed next.
    void TearDown() override {
        server_.reset();
        fs::remove_all(base_);
    }

    // Writes a package to the server under /p/<name> and returns its signature for `version`
    // and the name it is served under (`signedName` when given).
    std::string Publish(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                        const std::vector<std::uint8_t>* secret = nullptr, const std::string& version = "1.3",
                        const std::string& signedName = "") {
        // The package is served under its file name even when it is signed under another one;
        // Publish("r.QVX", ..., "1.3", "a.QVX") makes exactly that mismatch.
        const fs::path file = server_->Root() / "p" / name;
        fs::create_directories(file.parent_path());
        auto all = members;
        // Members of a few bytes would put the package over the reader's inflation limit, so each
        // published package also carries 4096 incompressible bytes under a name that is not a
        // program file.
        all.emplace_back("notes.bin", Noise(4096));
        WriteRawPackage(file, all);
        std::string why;
        // The signature binds three things: the file's bytes, the version and the name. Without a
        // secret given, the fixture's own key signs, whose public half Settings hands to the
        // wizard.
        return vistrel::SignPackage(file, version, signedName.empty() ? name : signedName, secret ? *secret : secret_,
                                    &why);
    }

    // Replaces the description the server hands out. Keys are written just as given and in that
    // order, which lets a test leave out a signature, skip a number or repeat a package.
    // Describe("1.3", {{"FILE0", u}}) yields the section line, VERSION=1.3 and FILE0=u.
    void Describe(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files) {
        std::string text = "[VistrelDravik]\r\nVERSION=" + version + "\r\n";
        for (const auto& [key, value] : files) text += key + "=" + value + "\r\n";
        server_->Serve(kObject, text);
    }

    // Returns a fresh copy, so a test can change one bound or hook without touching the others.
    vistrel::WizardSettings Settings() const {
        vistrel::WizardSettings s;
        s.descriptionUrl = server_->Url(kObject);
        // The folder is passed with its closing slash, in the same form the gate test hands it to
        // IsUpdateRequested.
        s.programFolder = app_.string() + "/";
        s.tempFolder = (base_ / "tmp/").string();
        s.publicKey = publicKey_;
        // The refusal test expects the words "in 1 s" in the time-out message, so this value and
        // that text belong together.
        s.stallMs = 1000;  // the transfer bounds, shortened
        s.slackMs = 1000;
        return s;
    }

    // Runs Next and Update with the given settings; the wizard stays for the checks.
    std::unique_ptr<CUpdateDlg> RunBothSteps(const vistrel::WizardSettings& settings,
                                             std::function<void(int)> endRun = {}) {
        // Returned by pointer so that the caller can look at the texts and the temporary folder
        // while the wizard still exists.
        auto wizard = std::make_unique<CUpdateDlg>(settings, std::move(endRun));
        Step(*wizard);
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        // The condition below does the stopping instead.
        EXPECT_EQ(wizard->CurrentState(), State::Offered);
        // In another state the button may be disabled or may still mean Next, so a second click
        // would not be an Update.
        if (wizard->CurrentState() == State::Offered) Step(*wizard);
        return wizard;
    }

    // Clicks the step button once and serves the window until the step has ended.
    static void Step(CUpdateDlg& wizard) {
        // The wait below works because the click itself already moves the state to Checking or
        // Updating. If the change came later through the event loop, PumpUntil would find its
        // condition met at once and return before the step had begun.
        wizard.StepButton()->click();
        PumpUntil([&] { return wizard.CurrentState() != State::Checking && wizard.CurrentState() != State::Updating; });
    }

    // Reads the file anew on each call, so it shows what the install wrote and not what the wizard
    // remembers. A missing key gives an empty string.
    std::string Version() const {
        return vistrel::ReadProfileString(app_ / "config.ini", "GlobalKestrin", "VERSION", "");
    }

    fs::path base_, app_;
    // Held by pointer so that TearDown can stop it before the folder goes.
    std::unique_ptr<TestUpdateServer> server_;
    std::vector<std::uint8_t> secret_;
    // Filled from the key file in SetUp. Settings passes it on, and one test clears that copy to
    // act as a build without a key.
    vistrel::UpdatePublicKey publicKey_{};
};

// Opens each package for the install, as the wizard hands over its verified bytes.
struct OpenPackages {
    // The descriptors keep the order of the files, which is the order the packages are unpacked
    // in. O_CLOEXEC keeps them out of child processes.
    explicit OpenPackages(const std::vector<fs::path>& files) {
        for (const auto& f : files) fds.push_back(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Closes what the constructor opened, so the object has to outlive the InstallUpdate call that
    // reads from its descriptors.
    ~OpenPackages() {
        for (int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
};

// The rows show which refusals use up the request. The flag is matched by exact case, so "yes" is
// left untouched. Offline, YES stays in the file and a later start can still act on it. Once
// connected, the flag is set to NO even when the version or the address then stops the run, so a
// bad request is not repeated.
TEST_F(UpdaterTest, GateAgreesOnlyToARealRequest) {
    struct Row {
        const char* name;
        const char* updateRun;
        bool connected;
        const char* version;
        const char* address;
        vistrel::GateResult result;
        const char* updateRunAfter;
    };
    const Row rows[] = {
        {"requested", "YES", true, "1.2", "http://127.0.0.1:9/zol/update/Update.ini", vistrel::GateResult::Run, "NO"},
        {"lower-case yes", "yes", true, "1.2", "http://127.0.0.1:9/x", vistrel::GateResult::NotRequested, "yes"},
        {"YES offline", "YES", false, "1.2", "http://127.0.0.1:9/x", vistrel::GateResult::NotConnected, "YES"},
        {"YES with VERSION 0.0", "YES", true, "0.0", "http://127.0.0.1:9/x", vistrel::GateResult::NoVersion, "NO"},
        {"non-HTTP address", "YES", true, "1.2", "ftp://127.0.0.1/x", vistrel::GateResult::NotHttp, "NO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written again for each row, as the gate itself changes UpdateRun.
        WriteFile(app_ / "config.ini",
                  std::string("[GlobalKestrin]\nVERSION=") + row.version + "\nUpdateRun=" + row.updateRun + "\n");
        // The fake has to outlive the scope that installs it; declared first, it is destroyed
        // last.
        platform::FakeNetworkState network(row.connected);
        platform::ScopedNetworkState scope(network);
        // The command text holds key, version and address, separated by spaces. Its version is 1.0
        // in each row, so the "0.0" row is refused because of config.ini's VERSION and not because
        // of this text.
        const auto gate =
            CUpdateApp(std::string("VistrelDravik 1.0 ") + row.address).IsUpdateRequested(app_.string() + "/");
        EXPECT_EQ(gate.result, row.result);
        EXPECT_EQ(vistrel::ReadProfileString(app_ / "config.ini", "GlobalKestrin", "UpdateRun", ""),
                  row.updateRunAfter);
    }
    // Without a command text the built-in values count. config.ini still says VERSION=1.2 from the
    // last row, so the 1.0 expected below cannot have come from the file.
    const auto builtIn = CUpdateApp().IsUpdateRequested(app_.string() + "/");
    EXPECT_EQ(builtIn.appKey, "VistrelDravik");
    EXPECT_EQ(builtIn.localVersion, "1.0");
}

// Digits and dots, but longer than any version a file name may carry.
const std::string kLongVersion = "2." + std::string(398, '0');
// 64 zero bytes in base64: a signature by its shape, which no key ever made.
const std::string kShapedSignature = std::string(86, 'A') + "==";

// Checks what Next makes of the announced version. The three outcomes differ in what the user can
// do next: an offer turns the button into Update, a version that is not newer or not valid
// disables it, and a server that gives no description leaves Next enabled for another try.
TEST_F(UpdaterTest, NextComparesTheServerVersion) {
    Watchdog watchdog("version table");
    struct Row {
        const char* name;
        const char* version;  // nullptr: the description answers 404
        State state;
        const char* status;
        bool buttonEnabled;
    };
    // Versions compare as decimal numbers and not part by part: 1.10 counts as 1.1, which is below
    // the installed 1.2, although 10 is more than 2. An invalid version is quoted in the status,
    // and the 400-character one is shortened there.
    const Row rows[] = {
        {"newer", "1.3", State::Offered, "Discover new version:VistrelDravik 1.3", true},
        {"1.10 reads as 1.1", "1.10", State::UpToDate, "You can now use the latest version of the vistrel！", false},
        {"equal", "1.2", State::UpToDate, "You can now use the latest version of the vistrel！", false},
        {"VERSION with a slash", "9/../../x", State::UpToDate,
         "The update server announces no valid version (\"9/../../x\").", false},
        {"VERSION of 400 characters", kLongVersion.c_str(), State::UpToDate,
         "The update server announces no valid version (\"2.000000000000000000000000000000...\").", false},
        {"description missing", nullptr, State::Ready, "Failed to connect to server！", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.version) {
            // A signature that is right in shape alone is enough here, because Next does not
            // download the package and so cannot verify it yet.
            Describe(row.version, {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", kShapedSignature}});
        } else {
            // Removes the file that an earlier row's Describe left on the server, so the request
            // is answered with 404.
            fs::remove(server_->Root() / "zol/update/Update.ini");
        }
        // A new wizard for each row, since the outcome of one row can leave the button disabled
        // for good.
        CUpdateDlg wizard(Settings(), {});
        EXPECT_EQ(wizard.ListLines(), QStringList{"VistrelDravik 1.2"});
        EXPECT_EQ(wizard.StepButton()->text(), "Next(&N)");
        Step(wizard);
        EXPECT_EQ(wizard.CurrentState(), row.state);
        EXPECT_EQ(wizard.StatusText().toStdString(), row.status);
        EXPECT_EQ(wizard.StepButton()->isEnabled(), row.buttonEnabled);
        // The caption follows the state: a click means Update in Offered, and in the other
        // outcomes here the button still reads Next.
        EXPECT_EQ(wizard.StepButton()->text(), row.state == State::Offered ? "Update(&U)" : "Next(&N)");
    }
}

// These descriptions announce a newer version and would be offered if their package list were in
// order. The refusal has to come from the list alone, after a single request.
TEST_F(UpdaterTest, NextRefusesADescriptionBeyondItsBoundsBeforeAnyDownload) {
    Watchdog watchdog("description bounds");
    const std::string sig = Publish("a.QVX", {{"Vistrel", "new program"}});
    using Files = std::vector<std::pair<std::string, std::string>>;
    Files seventeen;
    // One more than the 16 allowed. The files a0.QVX to a16.QVX are not on the server, which does
    // not matter as long as the refusal comes before any download.
    for (int n = 0; n < 17; ++n) {
        seventeen.emplace_back("FILE" + std::to_string(n), server_->Url("/p/a" + std::to_string(n) + ".QVX"));
        seventeen.emplace_back("SIG" + std::to_string(n), sig);
    }
    struct Row {
        const char* name;
        Files files;
        const char* status;
    };
    const Row rows[] = {
        {"one signed package listed twice",
         {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig}, {"FILE1", server_->Url("/p/a.QVX")}, {"SIG1", sig}},
         "The update description is refused: it lists the package a.QVX twice."},
        {"17 packages", seventeen, "The update description is refused: it lists more than 16 packages."},
        // What could never be installed is refused before anything is downloaded.
        {"no package listed", {}, "The update description is refused: it lists no package."},
        {"a package without a signature",
         {{"FILE0", server_->Url("/p/a.QVX")}},
         "The update description is refused: the package a.QVX has no valid signature."},
        {"a package at an ftp address",
         {{"FILE0", "ftp://127.0.0.1/p/a.QVX"}, {"SIG0", sig}},
         "The update description is refused: the address of package 0 is not an http or https address of a file."},
    };
    // Taken once for all the rows, because no row may change the folder.
    const auto before = Snapshot(app_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Describe("1.3", row.files);
        // The server's log grows over the whole test, so each row counts from here.
        const std::size_t requests = server_->Requests().size();
        CUpdateDlg wizard(Settings(), {});
        Step(wizard);
        // The state is the one for "nothing to install", with the button disabled, so a refused
        // description cannot be taken on to Update.
        EXPECT_EQ(wizard.CurrentState(), State::UpToDate);
        EXPECT_EQ(wizard.StatusText().toStdString(), row.status);
        EXPECT_FALSE(wizard.StepButton()->isEnabled());
        EXPECT_EQ(server_->Requests().size(), requests + 1) << "only the description was fetched";
        EXPECT_EQ(Snapshot(app_), before);
    }
}

TEST_F(UpdaterTest, PackagesTogetherStopAtTheTotalBound) {
    Watchdog watchdog("total bound");
    // Three packages of a little more than 1 MiB each.
    using Files = std::vector<std::pair<std::string, std::string>>;
    Files files;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "big" + std::to_string(n) + ".QVX";
        // Each package holds 1048576 + 4096 + 11 bytes of members, 1052683 in all, and noise does
        // not shrink. Two of them make 2105366, below 3 MiB (3145728); three make 3158049, above
        // it but below 4 MiB. So the lower bound is passed by the third package and not earlier.
        const std::string sig = Publish(name, {{"Vistrel", "new program"}, {"filler.bin", Noise(1 << 20)}});
        files.emplace_back("FILE" + std::to_string(n), server_->Url("/p/" + name));
        files.emplace_back("SIG" + std::to_string(n), sig);
    }
    Describe("1.3", files);
    struct Row {
        const char* name;
        std::uint64_t bound;
        bool installed;
    };
    const Row rows[] = {
        {"bound above the three", 4u << 20, true},
        {"bound passed by the third", 3u << 20, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row installs, so program and version are put back before the snapshot;
        // otherwise 1.3 would no longer count as newer in the second row.
        WriteFile(app_ / "Vistrel", "old program");
        WriteFile(app_ / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
        const auto before = Snapshot(app_);
        const std::size_t requests = server_->Requests().size();
        vistrel::WizardSettings settings = Settings();
        settings.maxTotalBytes = row.bound;
        // Stands in for the real message box, so that a refusal does not wait for somebody to
        // click.
        platform::ScriptedBoxAnswerer answerer;
        auto wizard = RunBothSteps(settings);
        // The same count in both rows shows that the bound is not judged from the description: the
        // third package is requested and the total fails after that.
        EXPECT_EQ(server_->Requests().size(), requests + 4) << "the description and the three packages";
        if (row.installed) {
            EXPECT_EQ(wizard->CurrentState(), State::Done);
            EXPECT_EQ(ReadFile(app_ / "Vistrel"), "new program");
            EXPECT_EQ(Version(), "1.3");
        } else {
            // The wizard falls back to the offer, so the user can try again. The two packages that
            // did fit are not installed on their own.
            EXPECT_EQ(wizard->CurrentState(), State::Offered);
            // The status gives the bound in MiB: 3u << 20 bytes reads as 3.
            EXPECT_NE(wizard->StatusText().toStdString().find("the packages together are larger than 3 MiB"),
                      std::string::npos)
                << wizard->StatusText().toStdString();
            EXPECT_EQ(Snapshot(app_), before);
        }
    }
}

TEST_F(UpdaterTest, HappyPathInstallsTwoPackagesInFileOrder) {
    Watchdog watchdog("happy path");
    // Both packages bring the program file with different content. FILE1 is unpacked after FILE0,
    // so b's program must be the one that remains, while each package's library is kept.
    const std::string sig0 = Publish("a.QVX", {{"Vistrel", "program from a"}, {"zh_CN.dll", "new zh_CN"}});
    const std::string sig1 =
        Publish("b.QVX", {{"Vistrel", "program from b"}, {"zh_TW.dll", "new zh_TW"}, {"readme.txt", "not installed"}});
    Describe(
        "1.3",
        {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}, {"FILE1", server_->Url("/p/b.QVX")}, {"SIG1", sig1}});
    platform::ScriptedBoxAnswerer answerer;
    CUpdateDlg wizard(Settings(), {});
    Step(wizard);
    ASSERT_EQ(wizard.CurrentState(), State::Offered);
    // A click while the step runs starts nothing: the button is disabled at once.
    wizard.StepButton()->click();
    // Disabled by the click itself, before any event is served. That is what makes the click after
    // this one harmless.
    EXPECT_FALSE(wizard.StepButton()->isEnabled());
    wizard.StepButton()->click();
    // Step cannot be used here, as it would click once more.
    PumpUntil([&] { return wizard.CurrentState() != State::Updating; });

    EXPECT_EQ(wizard.CurrentState(), State::Done);
    EXPECT_EQ(wizard.StepButton()->text(), "Finish(&O)");
    EXPECT_EQ(wizard.StatusText(), "Finish update！");
    // Each of the two packages adds a "Downloading" and a "Finish update!" entry; the last line
    // ends in a full-width mark and belongs to the whole run. A click that wrongly started a
    // second run would show here as extra entries.
    const QStringList statuses{"Click Next to view available updates",
                               "Is to connect to the server...",
                               "Read the version information...",
                               "Discover new version:VistrelDravik 1.3",
                               "Downloading files……",
                               "Finish update!",
                               "Downloading files……",
                               "Finish update!",
                               "Finish update！"};
    EXPECT_EQ(wizard.StatusHistory(), statuses);
    EXPECT_EQ(wizard.ListLines(), QStringList{"VistrelDravik 1.3"});
    EXPECT_EQ(wizard.Progress(), 100);
    // No program runs from this folder, so there was nothing to ask, and success is not announced
    // by a box.
    EXPECT_TRUE(answerer.Asked().empty());
    EXPECT_EQ(ReadFile(app_ / "Vistrel"), "program from b");
    EXPECT_EQ(ReadFile(app_ / "zh_CN.dll"), "new zh_CN");
    EXPECT_EQ(ReadFile(app_ / "zh_TW.dll"), "new zh_TW");
    // A signed package may hold other files too, but the install does not put them into the
    // program folder.
    EXPECT_FALSE(fs::exists(app_ / "readme.txt"));
    EXPECT_FALSE(fs::exists(app_ / "UpdateTemp"));
    EXPECT_EQ(Version(), "1.3");
    EXPECT_TRUE(fs::is_empty(base_ / "tmp"));  // description and downloads removed

    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The Host header has to carry the port, because the server does not listen on the default
    // one.
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    const char* paths[] = {kObject, "/p/a.QVX", "/p/b.QVX"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(requests[i].host, host);
    }
}

// The list is read from FILE0 upwards and ends at the first gap. FILE2 is validly signed and
// present on the server, so nothing but the missing FILE1 keeps it out.
TEST_F(UpdaterTest, ListEndsAtTheFirstMissingFile) {
    Watchdog watchdog("missing FILE1");
    const std::string sig0 = Publish("a.QVX", {{"zh_CN.dll", "new zh_CN"}});
    const std::string sig2 = Publish("c.QVX", {{"Vistrel", "must not come"}});
    Describe(
        "1.3",
        {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}, {"FILE2", server_->Url("/p/c.QVX")}, {"SIG2", sig2}});
    CUpdateDlg wizard(Settings(), {});
    Step(wizard);
    Step(wizard);
    EXPECT_EQ(wizard.CurrentState(), State::Done);
    EXPECT_EQ(ReadFile(app_ / "zh_CN.dll"), "new zh_CN");
    EXPECT_EQ(ReadFile(app_ / "Vistrel"), "old program");
    const auto requests = server_->Requests();
    // One request for the description and one for a.QVX; c.QVX was not even asked for.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/p/a.QVX");
}

// Each row passes Next and fails in Update, at the download, the signature or the unpacking. The
// folder has to stay as it was in each case, with one error box shown and the offer still open.
TEST_F(UpdaterTest, RefusedPackagesInstallNothing) {
    Watchdog watchdog("refusals");
    std::string why;
    // A second copy of the publisher's key, to be altered without touching secret_.
    auto otherKey = vistrel::ReadKeyFile(VISTREL_TEST_SECRET_KEY, 64, &why);
    ASSERT_TRUE(otherKey);
    (*otherKey)[0] ^= 0x55;  // a different secret scalar: signatures by some other key
    const std::string good = Publish("a.QVX", {{"Vistrel", "new program"}});
    const std::string otherSigned = Publish("o.QVX", {{"Vistrel", "new program"}}, &*otherKey);
    // Signed with the right key, so the signature check lets it through and the member name itself
    // has to stop it at unpacking.
    const std::string climbing = Publish("x.QVX", {{"../x", "escape"}});
    // Packages the publisher once signed, offered again: under a newer version, under another name.
    const std::string older = Publish("old.QVX", {{"Vistrel", "old program"}}, nullptr, "1.1");
    const std::string renamed = Publish("r.QVX", {{"Vistrel", "new program"}}, nullptr, "1.3", "a.QVX");
    const std::string size = std::to_string(fs::file_size(server_->Root() / "p/a.QVX"));

    struct Row {
        const char* name;
        std::string file;
        std::string signature;
        ServerRule rule;
        const char* message;  // part of the status text
    };
    // With -1 for both lengths the answer is an ordinary one, which is how the rows with rule(200)
    // alone get as far as the signature. The rule covers a.QVX, so rows with another file are
    // served normally.
    auto rule = [](int status, long long announce = -1, long long breakAfter = -1) {
        ServerRule r;
        r.path = "/p/a.QVX";
        r.status = status;
        r.announce = announce;
        r.breakAfter = breakAfter;
        return r;
    };
    // 0 gives a server that takes the request and sends nothing, 100 one that stops inside the
    // package.
    auto stall = [](long long after) {
        ServerRule r;
        r.path = "/p/a.QVX";
        r.stallAfter = after;
        return r;
    };
    // 500 bytes each 0.25 s are 2000 bytes a second, which satisfies the stall bound of 1024 bytes
    // in 1 s. The package has a little over 4 KiB and so takes about two seconds, while at 64
    // KiB/s it would need less than a tenth of one. So the limit on the whole transfer ends this
    // row and not the stall limit.
    auto trickle = [](long long bytes, double seconds) {
        ServerRule r;
        r.path = "/p/a.QVX";
        r.trickleBytes = bytes;
        r.trickleSeconds = seconds;
        return r;
    };
    // The message part tells which check refused the package, so a row cannot pass by failing at a
    // different stage. The short body announces 10 bytes more than the file has, and the broken
    // connection ends after 20.
    const Row rows[] = {
        {"404", "/p/a.QVX", good, rule(404), "Does not exist！"},
        {"403", "/p/a.QVX", good, rule(403), "status 403"},
        {"500", "/p/a.QVX", good, rule(500), "status 500"},
        {"short body", "/p/a.QVX", good, rule(200, std::stoll(size) + 10), "shorter"},
        {"broken connection", "/p/a.QVX", good, rule(200, -1, 20), "shorter"},
        {"bad signature", "/p/a.QVX", kShapedSignature, rule(200), "not signed"},
        {"signed by another key", "/p/o.QVX", otherSigned, rule(200), "not signed"},
        {"member named ../x", "/p/x.QVX", climbing, rule(200), "cannot be unpacked"},
        {"signed for an older version", "/p/old.QVX", older, rule(200), "not signed"},
        {"signed under another file name", "/p/r.QVX", renamed, rule(200), "not signed"},
        {"silent after connecting", "/p/a.QVX", good, stall(0), "timed out (fewer than 1024 bytes arrived in 1 s)"},
        {"silent after 100 bytes", "/p/a.QVX", good, stall(100), "timed out"},
        {"slower than 64 KiB/s allows", "/p/a.QVX", good, trickle(500, 0.25), "timed out (not done in the time"},
    };
    const auto before = Snapshot(app_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the rules of the row before.
        server_->SetRules({row.rule});
        Describe("1.3", {{"FILE0", server_->Url(row.file)}, {"SIG0", row.signature}});
        platform::ScriptedBoxAnswerer answerer;
        CUpdateDlg wizard(Settings(), {});
        Step(wizard);
        ASSERT_EQ(wizard.CurrentState(), State::Offered);
        Step(wizard);
        EXPECT_EQ(wizard.CurrentState(), State::Offered);
        EXPECT_EQ(wizard.StepButton()->text(), "Update(&U)");
        EXPECT_NE(wizard.StatusText().toStdString().find(row.message), std::string::npos)
            << wizard.StatusText().toStdString();
        // rfind with position 0 tests whether the status begins with the address. The unpacking
        // failure is reported without it.
        if (row.file != "/p/x.QVX") {  // the transfer's and the signature's refusals name the file
            EXPECT_EQ(wizard.StatusText().toStdString().rfind(server_->Url(row.file), 0), 0u);
        }
        ASSERT_EQ(answerer.Asked().size(), 1u);
        EXPECT_EQ(answerer.Asked()[0].icon, platform::BoxIcon::Error);
        EXPECT_EQ(Snapshot(app_), before);
        // The wizard still exists here, and its downloaded description may too; that is the file
        // name this check lets pass.
        EXPECT_TRUE(
            fs::is_empty(base_ / "tmp") ||
            fs::directory_iterator(base_ / "tmp")->path().filename().string().rfind("VistrelUpdate-Update-", 0) == 0);
    }
}

// Calls InstallUpdate directly, without wizard, server or signature, because the replacement step
// can then be made to fail at a chosen file.
TEST_F(UpdaterTest, FailedReplacementPutsEveryFileBack) {
    const fs::path package = base_ / "pkg.QVX";
    // Three program files make three replacements. The noise member is added by hand since Publish
    // is not used here.
    WriteRawPackage(package, {{"Vistrel", "new program"},
                              {"zh_CN.dll", "new zh_CN"},
                              {"zh_TW.dll", "new zh_TW"},
                              {"notes.bin", Noise(4096)}});
    struct Row {
        const char* name;
        int failAt;            // replacement that fails, counting from 1
        const char* notThere;  // a file the folder lacks before the update
    };
    // The first three rows leave the folder as they found it, so they need no reset. In the last
    // row zh_CN.dll is missing beforehand, and undoing the update means deleting the new file and
    // not restoring an old one.
    for (const Row& row : {Row{"first fails", 1, nullptr}, Row{"second fails", 2, nullptr},
                           Row{"last fails", 3, nullptr}, Row{"a file the update added is removed", 3, "zh_CN.dll"}}) {
        SCOPED_TRACE(row.name);
        if (row.notThere) fs::remove(app_ / row.notThere);
        // Taken after the removal above, so the missing file belongs to the state that has to come
        // back.
        const auto before = Snapshot(app_);
        int calls = 0;
        OpenPackages open({package});
        const auto result =
            vistrel::InstallUpdate(app_, open.fds, "1.3", [&](const fs::path& from, const fs::path& to) {
                // The chosen call fails and later ones work again, as after a passing disk error.
                // With failAt 3, two files have already been replaced and must be put back.
                if (++calls == row.failAt) {
                    // Set as a failed rename would set it, for code that reports the reason from
                    // errno.
                    errno = EIO;
                    return false;
                }
                return vistrel::RenameReplace(from, to);
            });
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.what.find("cannot be replaced"), std::string::npos) << result.what;
        EXPECT_EQ(Snapshot(app_), before);
    }
    // A stale staging folder from an earlier run is replaced by a fresh one.
    fs::create_directories(app_ / "UpdateTemp");
    // The package written next has no zh_TW.dll. If the old staging folder were reused, "stale"
    // would be installed as if it belonged to the update.
    WriteFile(app_ / "UpdateTemp" / "zh_TW.dll", "stale");
    WriteRawPackage(package, {{"Vistrel", "newest"}, {"notes.bin", Noise(4096)}});
    OpenPackages open({package});
    // Without the last argument the install uses its own way of replacing files.
    const auto result = vistrel::InstallUpdate(app_, open.fds, "1.3");
    EXPECT_TRUE(result.ok) << result.what;
    EXPECT_EQ(ReadFile(app_ / "zh_TW.dll"), "old zh_TW");
    EXPECT_EQ(ReadFile(app_ / "Vistrel"), "newest");
    EXPECT_FALSE(fs::exists(app_ / "UpdateTemp"));
}

TEST_F(UpdaterTest, WithoutAPublisherKeyNothingIsOffered) {
    Watchdog watchdog("no key");
    // Package, signature and description are in order, so the missing key is the one thing that
    // can stop the update.
    const std::string sig0 = Publish("a.QVX", {{"Vistrel", "new program"}});
    Describe("1.3", {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}});
    const auto before = Snapshot(app_);
    vistrel::WizardSettings settings = Settings();
    settings.publicKey.reset();
    CUpdateDlg wizard(settings, {});
    EXPECT_EQ(wizard.CurrentState(), State::NotSetUp);
    EXPECT_EQ(wizard.StatusText(), "Updates are not set up in this build: it was given no publisher key.");
    EXPECT_FALSE(wizard.StepButton()->isEnabled());
    // Clicks in spite of the disabled button, to show that neither the state changes nor a request
    // goes out.
    wizard.StepButton()->click();
    EXPECT_EQ(wizard.CurrentState(), State::NotSetUp);
    // Not even the description is fetched, since nothing could be verified with it.
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(Snapshot(app_), before);
}

// The mode of an installed file comes from the file it replaces, without write permission for
// group and others: 0775 & ~022 is 0755, and 0666 & ~022 is 0644. A link counts if it points to a
// file inside the program folder. If it leads outside or nowhere, or there was no file, the
// defaults apply: 0755 for the program and 0644 for a library.
TEST_F(UpdaterTest, InstalledFilesAreRegularAndWritableOnlyByTheirOwner) {
    Watchdog watchdog("modes");
    const std::string sig0 =
        Publish("a.QVX", {{"Vistrel", "new program"}, {"zh_CN.dll", "new zh_CN"}, {"zh_TW.dll", "new zh_TW"}});
    Describe("1.3", {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}});
    // Beside the program folder and not in it, so that a link to it leaves the folder.
    const fs::path outside = base_ / "outside";
    struct Row {
        const char* name;
        const char* file;
        std::function<void(const fs::path& target)> prepare;
        mode_t mode;  // of the installed file
    };
    // The returned function runs long after this call has ended, so it holds the mode by value.
    auto regular = [](mode_t mode) {
        return [mode](const fs::path& target) {
            // The mode is set by chmod after the write, because the mode of a newly created file
            // is cut by the umask.
            WriteFile(target, "old");
            ::chmod(target.c_str(), mode);
        };
    };
    // Builds the file pointed to first and then puts the link in place of the program's file. Path
    // and mode are held by value, as the function runs later.
    auto linkTo = [](fs::path pointed, mode_t mode) {
        return [pointed, mode](const fs::path& target) {
            WriteFile(pointed, "pointed");
            ::chmod(pointed.c_str(), mode);
            // Removes the entry itself. Without this, create_symlink would fail because the name
            // is taken.
            fs::remove(target);
            fs::create_symlink(pointed, target);
        };
    };
    const Row rows[] = {
        {"program 0755 keeps its execute bits", "Vistrel", regular(0755), 0755},
        {"program 0775 loses group write", "Vistrel", regular(0775), 0755},
        {"program 0700 stays private", "Vistrel", regular(0700), 0700},
        {"library 0666 loses group and other write", "zh_CN.dll", regular(0666), 0644},
        {"program linked to a file of the folder takes its mode", "Vistrel", linkTo(app_ / "Vistrel-1.2", 0750), 0750},
        {"program linked outside the folder", "Vistrel", linkTo(outside / "Vistrel", 0777), 0755},
        {"library linked outside the folder", "zh_TW.dll", linkTo(outside / "zh_TW.dll", 0777), 0644},
        {"dangling link", "Vistrel",
         [](const fs::path& target) {
             fs::remove(target);
             fs::create_symlink("/nonexistent/Vistrel", target);
         },
         0755},
        {"program not there before", "Vistrel", [](const fs::path& target) { fs::remove(target); }, 0755},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made again for each row, since the end of the row removes it.
        fs::create_directories(outside);
        // The row before installed 1.3, and without this step nothing newer would be on offer.
        WriteFile(app_ / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
        const fs::path target = app_ / row.file;
        row.prepare(target);
        // The links made here hold absolute paths, so the target can be opened as it stands
        // without joining it to the link's folder.
        const fs::path pointed = fs::is_symlink(target) ? fs::read_symlink(target) : fs::path();
        // For the dangling link there is nothing to compare; the check further down skips a target
        // that does not exist.
        const std::string pointedBytes = pointed.empty() ? "" : ReadFile(pointed);
        auto wizard = RunBothSteps(Settings());
        ASSERT_EQ(wizard->CurrentState(), State::Done);
        struct stat st {};
        // lstat and not stat: stat would follow a link that was left in place and report a regular
        // file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "a link is replaced by a regular file";
        // The mask takes in setuid, setgid and sticky, so these bits have to be clear too.
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        const std::map<std::string, std::string> installed{
            {"Vistrel", "new program"}, {"zh_CN.dll", "new zh_CN"}, {"zh_TW.dll", "new zh_TW"}};
        EXPECT_EQ(ReadFile(target), installed.at(row.file));
        if (!pointed.empty() && fs::exists(pointed)) {
            EXPECT_EQ(ReadFile(pointed), pointedBytes) << "the file a link pointed to is never written";
        }
        // The package brings all three files in each row, so the two that were not specially
        // prepared are held to the same rule.
        for (const char* name : {"Vistrel", "zh_CN.dll", "zh_TW.dll"}) {
            ASSERT_EQ(::lstat((app_ / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 022, 0u) << name << " is writable by group or others";
        }
        fs::remove_all(outside);
        // Left by the row that links inside the folder; in the other rows there is no such file
        // and remove does nothing.
        fs::remove(app_ / "Vistrel-1.2");
    }
}

// Building the wizard is enough for the clean-up; no step is run. In the shared temporary folder
// files are told by their VistrelUpdate- prefix and others are left alone, while UpdateTemp in the
// program folder goes with all it holds.
TEST_F(UpdaterTest, LeftoversOfAKilledRunAreRemovedAtStart) {
    WriteFile(base_ / "tmp" / "VistrelUpdate-Update-a1b2c3.ini", "[VistrelDravik]\nVERSION=1.3\n");
    WriteFile(base_ / "tmp" / "VistrelUpdate-VistrelV1.3-0-x1y2z3.QVX", "partial");
    WriteFile(base_ / "tmp" / "someone-else.txt", "kept");
    fs::create_directories(app_ / "UpdateTemp");
    WriteFile(app_ / "UpdateTemp" / "Vistrel", "half staged");
    WriteFile(app_ / "UpdateTemp" / ".package.TMP", "half inflated");
    CUpdateDlg wizard(Settings(), {});
    EXPECT_FALSE(fs::exists(base_ / "tmp" / "VistrelUpdate-Update-a1b2c3.ini"));
    EXPECT_FALSE(fs::exists(base_ / "tmp" / "VistrelUpdate-VistrelV1.3-0-x1y2z3.QVX"));
    EXPECT_TRUE(fs::exists(base_ / "tmp" / "someone-else.txt"));
    EXPECT_FALSE(fs::exists(app_ / "UpdateTemp"));
}

// A signal ends the run with the same code as Cancel, but what it leaves depends on the moment.
// During the download the folder is untouched. Once files are being replaced, the install is
// carried through first, so that old and new files are not mixed.
TEST_F(UpdaterTest, EndSignalsActAsCancel) {
    Watchdog watchdog("signals");
    const std::string sig0 =
        Publish("a.QVX", {{"Vistrel", "new program"}, {"zh_CN.dll", "new zh_CN"}, {"zh_TW.dll", "new zh_TW"}});
    Describe("1.3", {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}});
    struct Row {
        const char* name;
        int signal;
        bool duringInstall;  // else during the download
    };
    for (const Row& row :
         {Row{"SIGTERM during the download", SIGTERM, false}, Row{"SIGHUP during the download", SIGHUP, false},
          Row{"SIGTERM during the install", SIGTERM, true}, Row{"SIGINT during the install", SIGINT, true}}) {
        SCOPED_TRACE(row.name);
        // The rows with an install raise the version and replace the files, so each row starts
        // from the old state.
        WriteFile(app_ / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
        for (const char* name : {"Vistrel", "zh_CN.dll", "zh_TW.dll"})
            WriteFile(app_ / name, std::string("old ") + name);
        const auto before = Snapshot(app_);
        // Stopping after 100 bytes keeps the transfer open, so the signal is sure to arrive while
        // the download is under way.
        ServerRule stalled;
        stalled.path = "/p/a.QVX";
        stalled.stallAfter = 100;
        server_->SetRules(row.duringInstall ? std::vector<ServerRule>{} : std::vector<ServerRule>{stalled});
        vistrel::WizardSettings settings = Settings();
        settings.stallMs = 600000;  // only the signal ends the stalled transfer
        // Declared before the hook that refers to it and filled afterwards; the hook first runs
        // during Update, when the wizard exists.
        std::unique_ptr<CUpdateDlg> wizard;
        int replacements = 0;
        settings.replace = [&](const fs::path& from, const fs::path& to) {
            // Sends the signal inside the first of the three replacements and holds that one until
            // the wizard has noted the request. The two others then happen with the cancel already
            // known, which is the case under test.
            if (row.duringInstall && ++replacements == 1) {
                ::raise(row.signal);
                WaitUntil([&] { return wizard->CancelRequested(); });
            }
            // The replacement goes ahead although the end was asked for; the checks below rely on
            // the whole set being installed.
            return vistrel::RenameReplace(from, to);
        };
        int endCode = 0;
        wizard = std::make_unique<CUpdateDlg>(settings, [&](int code) { endCode = code; });
        testsupport::DefaultEndSignals();  // a background job starts with SIGINT and SIGHUP ignored
        // The callback holds its own copy of the handle and just posts the request, so the wizard
        // acts on it from its event loop.
        platform::EndSignalWatch watch([handle = wizard->Handle()](int) { handle.Post(CUpdateDlg::kEndRequest); });
        Step(*wizard);
        ASSERT_EQ(wizard->CurrentState(), State::Offered);
        const std::size_t requests = server_->Requests().size();
        wizard->StepButton()->click();
        if (!row.duringInstall) {
            // Waits for the package request to reach the server, so that the signal meets a
            // running download and not the time before it.
            WaitUntil([&] { return server_->Requests().size() > requests; });
            ::raise(row.signal);
        }
        // 0 stands for "not ended yet", which works because the end code expected here is 2.
        PumpUntil([&] { return endCode != 0; });
        EXPECT_EQ(endCode, 2);  // as Cancel ends the run
        if (row.duringInstall) {
            // The install under way was finished: the folder is wholly the new version.
            EXPECT_EQ(ReadFile(app_ / "Vistrel"), "new program");
            EXPECT_EQ(ReadFile(app_ / "zh_TW.dll"), "new zh_TW");
            EXPECT_EQ(Version(), "1.3");
        } else {
            EXPECT_EQ(Snapshot(app_), before);
        }
        EXPECT_FALSE(fs::exists(app_ / "UpdateTemp"));
        EXPECT_TRUE(
            fs::is_empty(base_ / "tmp") ||
            fs::directory_iterator(base_ / "tmp")->path().filename().string().rfind("VistrelUpdate-Update-", 0) == 0);
    }
}

// Covers the gap between the last signature check and the first change to the folder. The user has
// agreed to close the running program, but an end asked for now must leave the program running as
// well as the files unchanged.
TEST_F(UpdaterTest, EndAfterTheLastPackageIsVerifiedInstallsNothing) {
    Watchdog watchdog("end after verification");
    const std::string sig0 = Publish("a.QVX", {{"Vistrel", "new program"}, {"zh_CN.dll", "new zh_CN"}});
    Describe("1.3", {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sig0}});
    struct Row {
        const char* name;
        bool signal;  // SIGTERM, else the Cancel button
    };
    for (const Row& row : {Row{"Cancel", false}, Row{"SIGTERM", true}}) {
        SCOPED_TRACE(row.name);
        // A copy of sleep gives a real process whose executable is the program file. Linux refuses
        // to write to a file that is being executed, so each row has to kill and reap its child
        // before the next one copies over it.
        fs::copy_file("/bin/sleep", app_ / "Vistrel", fs::copy_options::overwrite_existing);
        const pid_t running = SpawnSleeper(app_ / "Vistrel");
        // The wizard finds the program in the same way, so from here on it will see it as running.
        WaitUntil([&] { return !vistrel::FindProgramProcess((app_ / "Vistrel").string()).empty(); });
        const auto before = Snapshot(app_);
        platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::Ok});  // end the running program: yes
        testsupport::DefaultEndSignals();
        std::unique_ptr<CUpdateDlg> wizard;
        vistrel::WizardSettings settings = Settings();
        // The end comes once the last package is verified, before anything else happens.
        settings.installCheckpoint = [&](const std::string& moment) {
            // The install reports several named moments through this hook; the others pass without
            // effect.
            if (moment != "packages verified") return;
            // The hook does not run on the UI thread, so the button's click is posted to the
            // wizard, whereas the signal can be raised from here.
            if (row.signal)
                ::raise(SIGTERM);
            else
                wizard->Handle().PostCall([&] { wizard->CancelButton()->click(); });
            // Holds the install until the request is noted. Otherwise it could move on first, and
            // the outcome would depend on timing.
            WaitUntil([&] { return wizard->CancelRequested(); });
        };
        int endCode = 0;
        wizard = std::make_unique<CUpdateDlg>(settings, [&](int code) { endCode = code; });
        platform::EndSignalWatch watch([handle = wizard->Handle()](int) { handle.Post(CUpdateDlg::kEndRequest); });
        Step(*wizard);
        ASSERT_EQ(wizard->CurrentState(), State::Offered);
        wizard->StepButton()->click();
        PumpUntil([&] { return endCode != 0; });
        EXPECT_EQ(endCode, 2);
        EXPECT_EQ(Snapshot(app_), before) << "nothing was installed";
        EXPECT_EQ(Version(), "1.2");
        int status = 0;
        // With WNOHANG, 0 means that the child exists and has not ended. Had the wizard ended it,
        // its pid would come back instead.
        EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0) << "the running program was ended for nothing";
        ::kill(running, SIGKILL);
        ::waitpid(running, &status, 0);
    }
}

// The install looks for a cancel after verification and again after each package. Two packages are
// needed so that there is a moment between them, with the first already unpacked but nothing yet
// replaced.
TEST_F(UpdaterTest, CancelIsHonouredBeforeUnpackingAndBetweenPackages) {
    Watchdog watchdog("cancel between packages");
    const std::string sigA = Publish("a.QVX", {{"Vistrel", "new program"}});
    const std::string sigB = Publish("b.QVX", {{"zh_CN.dll", "new zh_CN"}});
    Describe(
        "1.3",
        {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", sigA}, {"FILE1", server_->Url("/p/b.QVX")}, {"SIG1", sigB}});
    struct Row {
        const char* name;
        const char* at;                 // the moment the end request comes
        std::vector<std::string> seen;  // the moments the install reached
    };
    // Each row's list ends with the very moment of the request, so a further entry would mean that
    // another package was unpacked after it.
    const Row rows[] = {
        {"before the first package is unpacked", "packages verified", {"packages verified"}},
        {"between the packages", "unpacked package 0", {"packages verified", "unpacked package 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = Snapshot(app_);
        std::unique_ptr<CUpdateDlg> wizard;
        std::vector<std::string> seen;  // written on the worker, read once it was joined
        vistrel::WizardSettings settings = Settings();
        settings.installCheckpoint = [&](const std::string& moment) {
            // Recorded before the comparison, so that moments other than the chosen one are seen
            // too.
            seen.push_back(moment);
            if (moment != row.at) return;
            // The same message the signal watch posts, here without a signal.
            wizard->Handle().Post(CUpdateDlg::kEndRequest);
            WaitUntil([&] { return wizard->CancelRequested(); });
        };
        int endCode = 0;
        wizard = std::make_unique<CUpdateDlg>(settings, [&](int code) { endCode = code; });
        Step(*wizard);
        ASSERT_EQ(wizard->CurrentState(), State::Offered);
        wizard->StepButton()->click();
        PumpUntil([&] { return endCode != 0; });
        EXPECT_EQ(endCode, 2);
        EXPECT_EQ(seen, row.seen) << "nothing more was unpacked once the end was asked";
        EXPECT_EQ(Snapshot(app_), before);
        EXPECT_EQ(Version(), "1.2");
    }
}

// A box on screen runs its own event loop, and the end request has to get through to it: the box
// must close, and the run must end with the cancel code without anybody answering.
TEST_F(UpdaterTest, EndSignalWhileABoxIsOnScreenClosesItAndEndsTheRun) {
    Watchdog watchdog("signal with a box");
    const std::string good = Publish("a.QVX", {{"Vistrel", "new program"}});
    // Copied once, as neither row installs anything over it.
    fs::copy_file("/bin/sleep", app_ / "Vistrel", fs::copy_options::overwrite_existing);
    struct Row {
        const char* name;
        std::string signature;
        bool programRunning;  // the question about it is the box on screen, else the error box
    };
    const Row rows[] = {
        {"the error box of a refused package", kShapedSignature, false},
        {"the question about the running program", good, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Describe("1.3", {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", row.signature}});
        const auto before = Snapshot(app_);
        // Must not reach kill as it stands, since kill(-1) signals every process the user may
        // signal. The clean-up below therefore runs just for the row that started a program.
        pid_t running = -1;
        if (row.programRunning) {
            running = SpawnSleeper(app_ / "Vistrel");
            WaitUntil([&] { return !vistrel::FindProgramProcess((app_ / "Vistrel").string()).empty(); });
        }
        int endCode = 0;
        // No scripted answerer here, so the wizard opens its real box.
        CUpdateDlg wizard(Settings(), [&](int code) { endCode = code; });
        testsupport::DefaultEndSignals();  // a background job starts with SIGINT and SIGHUP ignored
        platform::EndSignalWatch watch([handle = wizard.Handle()](int) { handle.Post(CUpdateDlg::kEndRequest); });
        Step(wizard);
        ASSERT_EQ(wizard.CurrentState(), State::Offered);
        // Counted after Next, so that a package request made during Update would show. The
        // question about the running program comes before the download.
        const std::size_t requests = server_->Requests().size();
        // A real box; SIGTERM comes while it is on screen.
        std::thread terminator([&] {
            // Widgets may be asked for on the UI thread alone, so this thread sends the question
            // there and reads the answer afterwards. The signal goes out as soon as a modal window
            // is up.
            bool showing = false;
            while (!showing) {
                platform::RunOnUiThread([&] { showing = QApplication::activeModalWidget() != nullptr; });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::kill(::getpid(), SIGTERM);
        });
        wizard.StepButton()->click();
        PumpUntil([&] { return endCode != 0; });
        // Joined after the pumping and not before: while it looks for the box, the thread needs
        // this one to serve its calls, and an early join would leave both waiting.
        terminator.join();
        EXPECT_EQ(endCode, 2);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(Snapshot(app_), before);
        if (row.programRunning) {
            EXPECT_EQ(server_->Requests().size(), requests) << "nothing is downloaded once the run was ended";
            int status = 0;
            EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0);
            ::kill(running, SIGKILL);
            ::waitpid(running, &status, 0);
        }
    }
}

// Checks signing and verifying without the wizard or the server, so it makes its own folder and
// loads the keys itself. It also checks how the verified bytes are held: in memory or in a
// nameless file, and cut off from later changes to the download.
TEST(UpdateSignature, OnlyTheSignedBytesForTheSignedVersionAndNameAreHeld) {
    char pattern[] = "/tmp/vistrel-signature-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    std::string why;
    const auto secret = vistrel::ReadKeyFile(VISTREL_TEST_SECRET_KEY, 64, &why);
    const auto publicBytes = vistrel::ReadKeyFile(VISTREL_TEST_PUBLIC_KEY, 32, &why);
    ASSERT_TRUE(secret && publicBytes) << why;
    vistrel::UpdatePublicKey key{};
    std::copy(publicBytes->begin(), publicBytes->end(), key.begin());
    // Noise and not a real package: the check covers the raw bytes and does not unpack them.
    const std::string bytes = Noise(3000);
    WriteFile(base / "pkg.QVX", bytes);
    fs::create_symlink(base / "pkg.QVX", base / "link.QVX");
    // The signed name is the one passed here and not the name on disk, so pkg.QVX verifies as
    // VistrelV1.3.QVX.
    const std::string signature = vistrel::SignPackage(base / "pkg.QVX", "1.3", "VistrelV1.3.QVX", *secret, &why);
    ASSERT_FALSE(signature.empty()) << why;
    // Sorted, because a directory is read in no fixed order.
    const auto names = [&base] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(base)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Row {
        const char* name;
        const char* file;
        const char* version;
        const char* fileName;
        std::uint64_t maxBytes;
        const char* refusal;                                       // nullptr: accepted
        std::uint64_t memoryBytes = vistrel::kPackageMemoryBytes;  // held in memory up to this size
    };
    // Both limits include their own value. 3000 bytes pass a cap of 3000 and fail one of 2999;
    // with a memory limit of 3000 they are held in memory, with 2999 in a file. "Too many levels"
    // is the system's text for ELOOP, which open gives for a link when told not to follow it.
    const Row rows[] = {
        {"as signed", "pkg.QVX", "1.3", "VistrelV1.3.QVX", 3000, nullptr},
        {"as signed, at the memory threshold", "pkg.QVX", "1.3", "VistrelV1.3.QVX", 3000, nullptr, 3000},
        {"as signed, beyond the memory threshold", "pkg.QVX", "1.3", "VistrelV1.3.QVX", 3000, nullptr, 2999},
        {"another version, beyond the memory threshold", "pkg.QVX", "9.9", "VistrelV1.3.QVX", 3000, "does not match",
         2999},
        {"another version", "pkg.QVX", "9.9", "VistrelV1.3.QVX", 3000, "does not match"},
        {"another name", "pkg.QVX", "1.3", "VistrelV9.9.QVX", 3000, "does not match"},
        {"one byte over the size cap", "pkg.QVX", "1.3", "VistrelV1.3.QVX", 2999, "too large"},
        {"through a symbolic link", "link.QVX", "1.3", "VistrelV1.3.QVX", 3000, "Too many levels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the reason left by an earlier row, so the text checked below belongs to this one.
        why.clear();
        auto held = vistrel::VerifyPackage(base / row.file, row.version, row.fileName, signature, key, row.maxBytes,
                                           &why, row.memoryBytes);
        if (row.refusal) {
            EXPECT_FALSE(held);
            EXPECT_NE(why.find(row.refusal), std::string::npos) << why;
            EXPECT_EQ(names(), (std::vector<std::string>{"link.QVX", "pkg.QVX"})) << "nothing held stays behind";
            continue;
        }
        ASSERT_TRUE(held) << why;
        // Up to the threshold a memory file; beyond it a file without a name in the download's
        // (private) folder.
        struct stat st {
        }, folder{};
        ASSERT_EQ(::fstat(held->Fd(), &st), 0);
        ASSERT_EQ(::stat(base.c_str(), &folder), 0);
        // The kernel shows what a descriptor refers to as a link under /proc/self/fd, and for a
        // memory file this text begins with /memfd:.
        const std::string where = fs::read_symlink("/proc/self/fd/" + std::to_string(held->Fd())).string();
        if (bytes.size() <= row.memoryBytes) {
            EXPECT_EQ(where.rfind("/memfd:", 0), 0u) << where;
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // A link count of 0 means that no folder entry leads to the file: it cannot be opened
            // by name, and it vanishes when the descriptor is closed.
            EXPECT_EQ(st.st_nlink, 0u) << where;
            EXPECT_EQ(st.st_dev, folder.st_dev) << where;
            // No permission of any kind for group or others.
            EXPECT_EQ(st.st_mode & 0077, 0u);
            EXPECT_EQ(names(), (std::vector<std::string>{"link.QVX", "pkg.QVX"}));
        }
        // The file changes after the check: what is held does not, and cannot be written.
        WriteFile(base / "pkg.QVX", "changed after the check");
        // Ten bytes longer than the content, so that a held copy with anything added would read
        // back longer than expected.
        std::string got(bytes.size() + 10, '\0');
        EXPECT_EQ(::pread(held->Fd(), got.data(), got.size(), 0), static_cast<ssize_t>(bytes.size()));
        got.resize(bytes.size());
        EXPECT_EQ(got, bytes);
        // Opening the package for checking must not leave a way to change it through the same
        // descriptor.
        EXPECT_LT(::pwrite(held->Fd(), "x", 1, 0), 0);
        // The next row verifies this file against the same signature and needs the signed bytes
        // back.
        WriteFile(base / "pkg.QVX", bytes);
    }
    fs::remove_all(base);
}

// The user agrees at the start to have the running program closed, but it may be ended only when
// each package is verified and there is something to install. The rows stop at different points
// before that, and the last one goes through.
TEST_F(UpdaterTest, RunningProgramEndsOnlyWhenAVerifiedUpdateIsInstalled) {
    Watchdog watchdog("running program");
    const std::string good = Publish("a.QVX", {{"Vistrel", "new program"}, {"zh_CN.dll", "new zh_CN"}});
    const std::string second = Publish("b.QVX", {{"zh_TW.dll", "new zh_TW"}});
    const std::string noProgramFiles = Publish("n.QVX", {{"readme.txt", "no program file"}});
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* name;
        Files description;
        State state;
        const char* status;  // part of the last status text
        bool ended;          // the running program was ended and the update installed
    };
    // A signature made for a.QVX has the right shape, so Next accepts it for the other packages
    // too and the failure comes in Update. The package without program files ends in Done, yet it
    // neither installs anything nor raises the version.
    const Row rows[] = {
        {"the second package is missing",
         {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", good}, {"FILE1", server_->Url("/p/gone.QVX")}, {"SIG1", good}},
         State::Offered,
         "Does not exist！",
         false},
        {"the second package is not signed",
         {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", good}, {"FILE1", server_->Url("/p/b.QVX")}, {"SIG1", good}},
         State::Offered,
         "not signed",
         false},
        {"the packages hold none of the program's files",
         {{"FILE0", server_->Url("/p/n.QVX")}, {"SIG0", noProgramFiles}},
         State::Done,
         "nothing was installed",
         false},
        {"every package verified",
         {{"FILE0", server_->Url("/p/a.QVX")}, {"SIG0", good}, {"FILE1", server_->Url("/p/b.QVX")}, {"SIG1", second}},
         State::Done,
         "Finish update！",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Put back for each row; the child of the row before has been reaped by then, so the file
        // is no longer being executed.
        fs::copy_file("/bin/sleep", app_ / "Vistrel", fs::copy_options::overwrite_existing);
        const std::string program = ReadFile(app_ / "Vistrel");
        const pid_t running = SpawnSleeper(app_ / "Vistrel");
        WaitUntil([&] { return !vistrel::FindProgramProcess((app_ / "Vistrel").string()).empty(); });
        Describe("1.3", row.description);
        // The first answer is for the question about the running program, the second for the error
        // box that follows when a package is refused.
        platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::Ok, platform::BoxAnswer::Ok});
        auto wizard = RunBothSteps(Settings());
        EXPECT_EQ(wizard->CurrentState(), row.state);
        EXPECT_NE(wizard->StatusText().toStdString().find(row.status), std::string::npos)
            << wizard->StatusText().toStdString();
        if (!row.description.empty()) {
            ASSERT_GE(answerer.Asked().size(), 1u);
            EXPECT_EQ(answerer.Asked()[0].text,
                      "VistrelDravikIs already running！\nPlease close the program can be updated！\nIf you choose to "
                      "OK the forced closure of the procedure！");
        }
        int status = 0;
        if (row.ended) {
            // Waits without WNOHANG, since the wizard has already ended the process and its status
            // is ready to be collected.
            ASSERT_EQ(::waitpid(running, &status, 0), running);
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGTERM);  // it had the chance to end by itself
            EXPECT_EQ(ReadFile(app_ / "Vistrel"), "new program");
            EXPECT_EQ(ReadFile(app_ / "zh_TW.dll"), "new zh_TW");
            EXPECT_EQ(Version(), "1.3");
        } else {
            EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0) << "the running program was ended for nothing";
            ::kill(running, SIGKILL);
            ::waitpid(running, &status, 0);
            // Compared with the copied executable, as the fixture's text was overwritten by it.
            EXPECT_EQ(ReadFile(app_ / "Vistrel"), program);
            EXPECT_EQ(ReadFile(app_ / "zh_CN.dll"), "old zh_CN");
            EXPECT_EQ(Version(), "1.2");  // still the version that runs
            EXPECT_EQ(wizard->ListLines(), QStringList{"VistrelDravik 1.2"});
        }
        EXPECT_TRUE(
            fs::is_empty(base_ / "tmp") ||
            fs::directory_iterator(base_ / "tmp")->path().filename().string().rfind("VistrelUpdate-Update-", 0) == 0);
    }
}

// Starts the copied sleep for 60 seconds, so it goes away by itself if a test stops early. The
// caller has to reap it with waitpid.
pid_t SpawnSleeper(const fs::path& program) {
    // A copy on the stack, because argv takes pointers to writable characters, which the const
    // path does not give.
    std::string path = program.string();
    char arg[] = "60";
    char* argv[] = {path.data(), arg, nullptr};
    pid_t pid = -1;
    // EXPECT, since a function that returns a value cannot use gtest's fatal checks.
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

TEST_F(UpdaterTest, EndsOnlyTheProgramOfThisFolder) {
    Watchdog watchdog("process handling");
    fs::create_directories(base_ / "elsewhere");
    fs::copy_file("/bin/sleep", app_ / "Vistrel", fs::copy_options::overwrite_existing);
    // The same file name and the same content in another folder, so the full path is the one thing
    // that tells the two processes apart.
    fs::copy_file("/bin/sleep", base_ / "elsewhere" / "Vistrel");
    const pid_t ours = SpawnSleeper(app_ / "Vistrel");
    const pid_t other = SpawnSleeper(base_ / "elsewhere" / "Vistrel");
    const std::string program = (app_ / "Vistrel").string();
    std::vector<pid_t> found;
    // The assignment inside the condition keeps the list of the successful search for the checks
    // below.
    WaitUntil([&] { return !(found = vistrel::FindProgramProcess(program)).empty(); });
    EXPECT_EQ(found, std::vector<pid_t>{ours});
    EXPECT_TRUE(vistrel::EndProgramProcesses(found, program, 2000));
    int status = 0;
    // The child is not reaped until here, so EndProgramProcesses has to count one that has ended
    // but is still unreaped as gone. If it collected the status itself, this call would fail.
    ASSERT_EQ(::waitpid(ours, &status, 0), ours);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);  // still running
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
}

}  // namespace
