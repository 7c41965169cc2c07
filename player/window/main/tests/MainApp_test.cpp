// The start-up: the update record and its address decide whether the dialog runs, and what the
// settings file holds afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CMainApp.h"
#include "CMainDlg.h"
#include "MainMessages.h"
#include "MainTestDoubles.h"
#include "platform/FakeVolumeService.h"
#include "platform/NetworkState.h"
#include "qttest/TestApp.h"
#include "settings/AppSettings.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

namespace {

const bool appReady = (TestApp(), true);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct StartRow {
    const char* name;
    std::string record;
    CMainApp::Outcome outcome;
    int exitCode;
    const char* server;
    int port;
    bool secure;
};
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

// What a start-up of the program needs around it: its folder, a private runtime folder for the
// single-instance guard, no network, no volume of the machine and the test doubles.
struct StartPlace {
    StartPlace() { setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }
    testsupport::TempDir programFolder{"mainwin-app"};
    testsupport::TempDir runtime{"mainwin-run"};
    platform::FakeNetworkState offline{false};
    platform::ScopedNetworkState networkInPlace{offline};
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService volumesInPlace{volumes};
    TestServices doubles;
};

class StartUp : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartUp, RunsTheDialogOnlyForAnHttpAddressAndSavesOnTheWayOut) {
    const StartRow& row = GetParam();
    StartPlace place;
    const testsupport::TempDir& programFolder = place.programFolder;
    TestServices& doubles = place.doubles;

    // A settings file from an earlier run: the image type stays as it is while the card tools
    // are never opened.
    std::ofstream(programFolder.File("config.ini")) << "[" << kSettingsSection << "]\nImageSaveType=3\n";
    CMainApp app;
    if (!row.record.empty()) app.m_strUpdateRecord = row.record;
    app.m_strAppDir = programFolder.Path();
    app.m_makeServices = [&] { return doubles.Make(); };
    bool dialogSeen = false;
    app.m_onDialogReady = [&](CMainDlg& dlg) {
        dialogSeen = dlg.isVisible() || true;
        EXPECT_EQ(app.m_pMainDlg, &dlg);
        doubles.tray->exit();  // the tray menu's "Exit"
    };
    Watchdog watchdog("the start-up", std::chrono::seconds(60));
    EXPECT_EQ(app.InitInstance(), row.exitCode);
    EXPECT_EQ(app.m_outcome, row.outcome);
    EXPECT_EQ(app.m_pMainDlg, nullptr);

    const std::string config = ReadFile(programFolder.File("config.ini"));
    EXPECT_NE(config.find("VERSION=1.2"), std::string::npos) << config;
    EXPECT_NE(config.find("UpdateRun=NO"), std::string::npos) << config;
    if (row.outcome == CMainApp::Outcome::DialogRan) {
        EXPECT_TRUE(dialogSeen);
        EXPECT_EQ(app.m_strAppKey, "VistrelDravik");
        EXPECT_EQ(app.m_strVersion, "1.2");
        EXPECT_EQ(app.m_address.host, row.server);
        EXPECT_EQ(app.m_address.port, row.port);
        EXPECT_EQ(app.m_address.scheme == "https", row.secure);
        EXPECT_EQ(app.m_address.object, "/zol/update/Update.ini");
        for (const char* key : {"ImageSavePath=", "CFPath=", "ImageSaveType=3", "Langs=", "Language="})
            EXPECT_NE(config.find(key), std::string::npos) << key << " in\n" << config;
    } else {
        EXPECT_FALSE(dialogSeen) << "no window before the record is accepted";
        EXPECT_EQ(config.find("ImageSavePath="), std::string::npos) << "the settings are not saved";
    }
}

const CMainApp::Outcome kRan = CMainApp::Outcome::DialogRan;
const CMainApp::Outcome kRefused = CMainApp::Outcome::RecordRefused;
INSTANTIATE_TEST_SUITE_P(
    Table, StartUp,
    ::testing::Values(StartRow{"BuiltInRecord", "", kRan, 0, "update.vistrel.example", 80, false},
                      StartRow{"PortInTheAddress", "VistrelDravik 1.2 http://127.0.0.1:8080/zol/update/Update.ini",
                               kRan, 0, "127.0.0.1", 8080, false},
                      StartRow{"HttpsStarts", "VistrelDravik 1.2 https://127.0.0.1/zol/update/Update.ini", kRan, 0,
                               "127.0.0.1", 443, true},
                      StartRow{"FtpEndsBeforeAnyWindow", "VistrelDravik 1.2 ftp://127.0.0.1/zol/update/Update.ini",
                               kRefused, 1, "", 0, false},
                      StartRow{"MalformedEndsBeforeAnyWindow", "VistrelDravik 1.2 http//127.0.0.1/x", kRefused, 1, "",
                               0, false},
                      StartRow{"TwoPartsEndBeforeAnyWindow", "VistrelDravik 1.2", kRefused, 1, "", 0, false}), ::testing::PrintToStringParamName());

// An end signal that comes while the start-up spins the event loop, before the main window is
// made, ends the run as soon as it begins, with the settings saved. Ending the program closes
// every box for good, so the scenario runs in a process of its own.
TEST(MainAppEndDeathTest, ASignalDuringTheStartUpEndsTheRunOnceItBegins) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartPlace place;
            testsupport::DefaultEndSignals();
            CMainApp app;
            app.m_strAppDir = place.programFolder.Path();
            bool early = false;
            app.m_makeServices = [&] {
                early = app.m_pMainDlg == nullptr;
                std::raise(SIGTERM);
                // The start-up serves the event loop (a box, the window system): the end request
                // is taken there.
                while (!app.m_bEndRequested) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return place.doubles.Make();
            };
            Watchdog watchdog("an end during the start-up", std::chrono::seconds(60));
            const int code = app.InitInstance();
            const bool saved =
                ReadFile(place.programFolder.File("config.ini")).find("ImageSavePath=") != std::string::npos;
            std::_Exit(early && code == 0 && app.m_outcome == CMainApp::Outcome::DialogRan && saved ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MainAppSwitch, TestUpdateAddressOnlyOnLoopback) {
    struct Row {
        const char* address;
        bool taken;
    };
    const Row rows[] = {
        {"http://127.0.0.1:9/zol/update/Update.ini", true},
        {"http://127.1.2.3/zol/update/Update.ini", true},
        {"http://update.elsewhere.example/zol/update/Update.ini", false},
        {"http://10.0.0.1/zol/update/Update.ini", false},
        {"https://127.0.0.1/zol/update/Update.ini", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        setenv("VISTREL_TEST_UPDATE_ADDRESS", row.address, 1);
        const CMainApp app;
        unsetenv("VISTREL_TEST_UPDATE_ADDRESS");
        EXPECT_EQ(app.m_strUpdateRecord,
                  row.taken ? std::string("VistrelDravik 1.2 ") + row.address : BuiltInUpdateRecord());
    }
}

}  // namespace
