/*
 * Runs UpdateCheck against a local HTTP server, with a real settings file in a temporary folder
 * and either scripted answers or a real message box. The fixture builds the folder, settings and
 * server anew for each test; a table covers what the server may answer, and further tests cover
 * Yes, No, a failed launch and closing the window during the transfer or the question. The test
 * body plays the user-interface thread, so it has to keep serving events while a check shows a
 * real box. The last test starts a real process through LaunchUpdaterProcess.
 */
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/CallGate.h"
#include "platform/MessageBox.h"
#include "platform/ModalRun.h"
#include "profile/ProfileFile.h"
#include "qttest/QtApp.h"
#include "settings/AppSettings.h"
#include "testsupport/Watchdog.h"
#include "updateserver/TestUpdateServer.h"

using namespace qttest;
using testsupport::WaitUntil;
using testsupport::Watchdog;

namespace fs = std::filesystem;
using updateserver::ServerRule;
using updateserver::TestUpdateServer;

namespace {

constexpr const char* kObject = "/zol/update/Update.ini";

using updateserver::ReadFile;

// A text of the shape of a signature: the update check cannot verify one, only see its shape.
const std::string kSignature = std::string(85, 'Q') + "A==";

// The default package list is one the check accepts, so a row that changes only the version is
// judged by its version alone. Text appended to the result still belongs to the same section,
// which is how the table adds FILE1, FILE2 and so on.
std::string Description(const std::string& version,
                        const std::string& packages = "FILE0=http://127.0.0.1/p.QVX\r\nSIG0=" + kSignature + "\r\n") {
    return "[VistrelDravik]\r\nVERSION=" + version + "\r\n" + packages;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // theSettings is a global object, so Init points it at this test's new folder and one test
    // does not read the settings another one wrote. appDir_ ends with a slash because the check
    // joins folder and updater name without adding one.
    void SetUp() override {
        char pattern[] = "/tmp/vistrel-updatecheck-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        appDir_ = (base_ / "app/").string();
        fs::create_directories(appDir_);
        fs::create_directories(base_ / "tmp");
        ASSERT_TRUE(theSettings.Init(appDir_));
        server_ = std::make_unique<TestUpdateServer>(base_ / "www");
        ASSERT_TRUE(server_->Running());
    }
    void TearDown() override {
        // The server is stopped first, since the folder it was given lies inside the one being
        // removed.
        server_.reset();
        fs::remove_all(base_);
    }

    UpdateCheckSettings Settings() const {
        // The running version is 1.2, which the versions in the table are measured against.
        // updatesSetUp is not listed and so keeps its default, true.
        return UpdateCheckSettings{"VistrelDravik", "1.2", server_->Url(kObject), appDir_, (base_ / "tmp/").string()};
    }

    // Runs one check to its end, serving the user-interface thread meanwhile.
    static void RunToEnd(UpdateCheck& check) {
        check.Start();
        // Start sets Running before it returns, so this wait cannot end early on NotRun. The
        // CancelAndWait that follows only joins the thread; the outcome is already final.
        PumpUntil([&] { return check.LastOutcome() != UpdateCheck::Outcome::Running; });
        check.CancelAndWait();
    }

    std::string UpdateRun() const {
        // The empty default makes a missing entry differ from a stored NO, so the tests that
        // expect NO also prove that the entry exists.
        return vistrel::ReadProfileString(theSettings.SettingsPath(), kSettingsSection, "UpdateRun", "");
    }

    fs::path base_;
    std::string appDir_;
    std::unique_ptr<TestUpdateServer> server_;
};

// One server answer and what the check must make of it. A row with a question expects exactly that
// one box; a row without expects no box at all.
struct AnswerRow {
    const char* name;
    ServerRule rule;
    UpdateCheck::Outcome outcome;
    const char* question;  // nullptr: nothing offered
    bool updatesSetUp = true;
};

ServerRule Answer(int status, const std::string& body) {
    ServerRule rule;
    rule.path = kObject;
    rule.status = status;
    rule.body = body;
    rule.hasBody = true;
    return rule;
}

TEST_F(UpdateCheckTest, ServerAnswersAgainstRunningVersion) {
    Watchdog watchdog("server answers table");
    // The redirect carries a newer version in its own body, and the target served below has one
    // too, so reading the body or following the location would both show up as a question.
    ServerRule redirect = Answer(302, Description("9.9"));
    redirect.location = "/elsewhere/Update.ini";
    // The padding alone is 65536 characters, so the description in front of it pushes the body
    // over 64 KiB. Cut to size, it would offer 9.9.
    const std::string oversized = Description("9.9") + ";" + std::string(64 * 1024, 'x') + "\r\n";
    std::string seventeen;  // beside the description's FILE0
    // n runs from 1 to 16, which makes 17 packages with FILE0. Each has a file name of its own, so
    // the row cannot be refused as a duplicate instead.
    for (int n = 1; n < 17; ++n)
        seventeen += "FILE" + std::to_string(n) + "=http://h.example/p/" + std::to_string(n) + ".QVX\r\nSIG" +
                     std::to_string(n) + "=" + kSignature + "\r\n";
    // Rows that must fail mostly carry 9.9 or another version above 1.2, so a check that let them
    // through would ask. The garbage and the foreign section hold no VERSION for the key, so it
    // reads as 1.0, below 1.2. The two a.QVX entries differ in folder but share a file name, which
    // is enough to count as listed twice. The long version is "2." plus 398 zeros, 400 characters.
    const AnswerRow rows[] = {
        {"newer", Answer(200, Description("1.3")), UpdateCheck::Outcome::Declined,
         "Discover new version:VistrelDravik V1.3\nChoose yes to update the Morvane,no to cancel update!"},
        {"1.10 reads as 1.1, below 1.2", Answer(200, Description("1.10")), UpdateCheck::Outcome::NotNewer, nullptr},
        {"equal", Answer(200, Description("1.2")), UpdateCheck::Outcome::NotNewer, nullptr},
        {"older", Answer(200, Description("1.1")), UpdateCheck::Outcome::NotNewer, nullptr},
        {"no section for the key", Answer(200, "[Other]\r\nVERSION=9.9\r\n"), UpdateCheck::Outcome::NotNewer, nullptr},
        {"404 with a description", Answer(404, Description("9.9")), UpdateCheck::Outcome::FetchFailed, nullptr},
        {"500 with a description", Answer(500, Description("9.9")), UpdateCheck::Outcome::FetchFailed, nullptr},
        {"redirect not followed", redirect, UpdateCheck::Outcome::FetchFailed, nullptr},
        {"body over 64 KiB", Answer(200, oversized), UpdateCheck::Outcome::FetchFailed, nullptr},
        {"garbage", Answer(200, std::string("\x01\x02[\x7f=\x03\n==]]\x1b[0m")), UpdateCheck::Outcome::NotNewer,
         nullptr},
        {"VERSION with path characters", Answer(200, Description("9.9/../../x")), UpdateCheck::Outcome::NotNewer,
         nullptr},
        {"VERSION with words", Answer(200, Description("2.0 beta")), UpdateCheck::Outcome::NotNewer, nullptr},
        {"VERSION of 400 characters", Answer(200, Description("2." + std::string(398, '0'))),
         UpdateCheck::Outcome::NotNewer, nullptr},
        {"one package listed twice",
         Answer(200, Description("1.3") + "FILE1=http://h.example/p/a.QVX\r\nSIG1=" + kSignature +
                         "\r\nFILE2=http://h.example/q/a.QVX\r\nSIG2=" + kSignature + "\r\n"),
         UpdateCheck::Outcome::Refused, nullptr},
        {"17 packages", Answer(200, Description("1.3") + seventeen), UpdateCheck::Outcome::Refused, nullptr},
        // What the updater would refuse is not offered: accepting would end the program for nothing.
        {"no package", Answer(200, Description("1.3", "")), UpdateCheck::Outcome::Refused, nullptr},
        {"an ftp address",
         Answer(200, Description("1.3", "FILE0=ftp://127.0.0.1/p.QVX\r\nSIG0=" + kSignature + "\r\n")),
         UpdateCheck::Outcome::Refused, nullptr},
        {"no signature", Answer(200, Description("1.3", "FILE0=http://127.0.0.1/p.QVX\r\n")),
         UpdateCheck::Outcome::Refused, nullptr},
        {"a signature that is no signature",
         Answer(200, Description("1.3", "FILE0=http://127.0.0.1/p.QVX\r\nSIG0=c2lnbmVk\r\n")),
         UpdateCheck::Outcome::Refused, nullptr},
        {"newer, but the build has no publisher key", Answer(200, Description("1.3")), UpdateCheck::Outcome::NotSetUp,
         nullptr, false},
    };
    server_->Serve("/elsewhere/Update.ini", Description("9.9"));
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        server_->SetRules({row.rule});
        // The server lives through the whole table and its request list keeps growing, so each row
        // compares with the count taken before its own check.
        const std::size_t before = server_->Requests().size();
        // Created anew for each row, so Asked() holds the boxes of this row only.
        platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::No});
        bool ended = false;
        UpdateCheckSettings settings = Settings();
        settings.updatesSetUp = row.updatesSetUp;
        UpdateCheck check(
            settings, [&](int) { ended = true; },
            [](const std::string&, const std::string&, std::string*) { return true; });
        RunToEnd(check);
        EXPECT_EQ(check.LastOutcome(), row.outcome);
        const auto asked = answerer.Asked();
        if (row.question) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text, row.question);
            EXPECT_EQ(asked[0].caption, "Morvane");
            EXPECT_EQ(asked[0].buttons, platform::BoxButtons::YesNo);
            EXPECT_EQ(asked[0].icon, platform::BoxIcon::Information);
            // The question must come from the check's own thread, not from the thread that runs
            // this test.
            EXPECT_FALSE(asked[0].askedFromUiThread);
        } else {
            EXPECT_TRUE(asked.empty());
        }
        EXPECT_FALSE(ended);
        EXPECT_EQ(UpdateRun(), "NO");
        // One GET of the description's path to the server's own host; a redirect is not followed.
        const auto requests = server_->Requests();
        // Without a publisher key the check returns before it makes a temporary file or sends a
        // request, so the request checks below do not apply.
        if (!row.updatesSetUp) {
            EXPECT_EQ(requests.size(), before);  // nothing is even asked
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, kObject);
        EXPECT_EQ(requests.back().host, "127.0.0.1:" + std::to_string(server_->Port()));
        // The description does not stay behind in the temporary folder.
        EXPECT_TRUE(fs::is_empty(base_ / "tmp"));
    }
}

TEST_F(UpdateCheckTest, YesWritesTheRequestLaunchesTheUpdaterAndEndsTheRun) {
    Watchdog watchdog("yes path");
    server_->SetRules({Answer(200, Description("1.3"))});
    platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::Yes});
    platform::ModalRun run;
    std::string launchedPath, launchedFolder, updateRunAtLaunch;
    UpdateCheck check(
        Settings(), [&](int code) { run.End(code); },
        [&](const std::string& updater, const std::string& folder, std::string*) {
            launchedPath = updater;
            launchedFolder = folder;
            // Read inside the launcher, at the moment the updater would start: this proves that
            // the request was written before the launch and not just at some time during the
            // check.
            updateRunAtLaunch = UpdateRun();
            return true;
        });
    check.Start();
    // Changed in memory only, while the check runs. The Save below must store this value without
    // undoing the UpdateRun=YES that the check wrote in between.
    theSettings.m_strImageSavePath = "/media/snapshots/";
    // Returns once the check passes its end code to run.End, so the Yes path itself ends this
    // loop.
    const int code = run.Run();
    theSettings.Save();  // as the main program does once its run has ended
    // The check stores Launched only after the end callback has returned, so without this join
    // LastOutcome could still be Running.
    check.CancelAndWait();

    EXPECT_EQ(code, 2);
    EXPECT_EQ(check.LastOutcome(), UpdateCheck::Outcome::Launched);
    EXPECT_EQ(updateRunAtLaunch, "YES");
    EXPECT_EQ(launchedPath, appDir_ + "VistrelUpdate");
    EXPECT_EQ(launchedFolder, appDir_);
    EXPECT_EQ(UpdateRun(), "YES");
    EXPECT_EQ(vistrel::ReadProfileString(theSettings.SettingsPath(), kSettingsSection, "ImageSavePath", ""),
              "/media/snapshots/");
}

TEST_F(UpdateCheckTest, NoChangesNothing) {
    Watchdog watchdog("no path");
    server_->SetRules({Answer(200, Description("1.3"))});
    // The whole file is compared, so a write to any entry would be noticed, not just one to
    // UpdateRun.
    const std::string before = ReadFile(theSettings.SettingsPath());
    platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::No});
    bool launched = false, ended = false;
    UpdateCheck check(
        Settings(), [&](int) { ended = true; },
        [&](const std::string&, const std::string&, std::string*) { return launched = true; });
    RunToEnd(check);
    EXPECT_EQ(check.LastOutcome(), UpdateCheck::Outcome::Declined);
    EXPECT_FALSE(launched);
    EXPECT_FALSE(ended);
    EXPECT_EQ(ReadFile(theSettings.SettingsPath()), before);
}

TEST_F(UpdateCheckTest, FailedLaunchIsReportedAndTheRequestWithdrawn) {
    Watchdog watchdog("failed launch");
    server_->SetRules({Answer(200, Description("1.3"))});
    platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::Yes});
    bool ended = false;
    // The real launcher: the program folder holds no updater.
    UpdateCheck check(Settings(), [&](int) { ended = true; });
    RunToEnd(check);
    EXPECT_EQ(check.LastOutcome(), UpdateCheck::Outcome::LaunchFailed);
    EXPECT_FALSE(ended);
    // The entry had become YES before the launch, so NO here shows that it was set back.
    EXPECT_EQ(UpdateRun(), "NO");
    const auto asked = answerer.Asked();
    // The first box is the question, the second the error report.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].text.find("could not be started"), std::string::npos) << asked[1].text;
    // The launcher puts the updater's path in front of the system's reason, so the user can see
    // which file is missing.
    EXPECT_NE(asked[1].text.find(appDir_ + "VistrelUpdate"), std::string::npos) << asked[1].text;
    EXPECT_EQ(asked[1].icon, platform::BoxIcon::Error);
}

TEST_F(UpdateCheckTest, ClosingTheWindowCancelsAServerThatNeverAnswers) {
    Watchdog watchdog("silent server");
    ServerRule silent = Answer(200, Description("1.3"));
    // An hour is far beyond the test's patience: the check can end in time only if the cancel
    // breaks off the transfer.
    silent.delaySeconds = 3600;
    server_->SetRules({silent});
    platform::ScriptedBoxAnswerer answerer({platform::BoxAnswer::Yes});
    bool launched = false;
    // The end callback is left empty, which UpdateCheck allows.
    UpdateCheck check(Settings(), {},
                      [&](const std::string&, const std::string&, std::string*) { return launched = true; });
    check.Start();
    // Waiting until the request has arrived makes sure that the cancel meets a transfer under way
    // and not a check that has yet to connect.
    WaitUntil([&] { return !server_->Requests().empty(); });
    check.CancelAndWait();
    EXPECT_EQ(check.LastOutcome(), UpdateCheck::Outcome::Cancelled);
    // The scripted answer is Yes, so a question shown by mistake would also lead to a launch and
    // fail the next line.
    EXPECT_TRUE(answerer.Asked().empty());
    EXPECT_FALSE(launched);
}

TEST_F(UpdateCheckTest, ClosingTheWindowAnswersTheQuestionNo) {
    Watchdog watchdog("question on screen");
    server_->SetRules({Answer(200, Description("1.3"))});
    bool launched = false, ended = false;
    UpdateCheck check(
        Settings(), [&](int) { ended = true; },
        [&](const std::string&, const std::string&, std::string*) { return launched = true; });
    // A real box: the main window closes while it is on screen.
    std::atomic<bool> closed{false};
    // Stands in for the user closing the window. It polls until a modal box is up, asking on the
    // user-interface thread because Qt widgets may be used only there.
    std::thread closer([&] {
        bool showing = false;
        while (!showing) {
            platform::RunOnUiThread([&] { showing = QApplication::activeModalWidget() != nullptr; });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Runs inside the box's own event loop, so CancelAndWait dismisses the box and returns
        // without joining; waiting there would hold up the loop that has to end first.
        platform::RunOnUiThread([&] { check.CancelAndWait(); });
        closed = true;
    });
    check.Start();
    // closed alone is not enough: the check gets its answer only after the box's loop has
    // returned, so the events are served until the outcome is final as well.
    PumpUntil([&] { return closed.load() && check.LastOutcome() != UpdateCheck::Outcome::Running; });
    closer.join();
    // The earlier call left the thread unjoined; this second one joins it.
    check.CancelAndWait();
    // The box was answered No, yet the result is Cancelled and not Declined, because the check
    // looks at the cancel flag before the answer.
    EXPECT_EQ(check.LastOutcome(), UpdateCheck::Outcome::Cancelled);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(launched);
    EXPECT_FALSE(ended);
    EXPECT_EQ(UpdateRun(), "NO");
}

}  // namespace

namespace {

// Uses a shell script as the updater, so a real process shows both that it started and in which
// folder.
TEST(UpdaterLaunch, StartsTheUpdaterInTheProgramFolder) {
    Watchdog watchdog("real launch");
    char pattern[] = "/tmp/vistrel-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path updater = folder / "VistrelUpdate";
    {
        std::ofstream script(updater);
        // The script writes to another name and renames the file when it is complete, so the wait
        // below cannot find "started" while it is still empty.
        script << "#!/bin/sh\npwd > started.tmp && mv started.tmp started\n";
    }
    // The new file has no execute permission yet, and without it the spawn would fail.
    fs::permissions(updater, fs::perms::owner_all);
    std::string error;
    ASSERT_TRUE(LaunchUpdaterProcess(updater.string(), folder.string() + "/", &error)) << error;
    WaitUntil([&] { return fs::exists(folder / "started"); });
    // pwd prints the folder without the trailing slash that was passed in, followed by a line end.
    EXPECT_EQ(ReadFile(folder / "started"), folder.string() + "\n");
    // A missing program must be reported by the call itself, with its path in the error text.
    EXPECT_FALSE(LaunchUpdaterProcess((folder / "missing").string(), folder.string() + "/", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    fs::remove_all(folder);
}

}  // namespace
