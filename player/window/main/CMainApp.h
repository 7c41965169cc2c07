#pragma once
// The program's start-up and end: the single instance, the settings, the built-in update
// record and its address, the main dialog's modal run, and the settings saved on every way out
// of the run. SIGTERM, SIGINT, SIGHUP and the end of the desktop session are ways out too: they
// end the run as Exit does. User-interface thread, with the application object made by the
// caller.
//
// Test switches of the real program (read here only):
//   VISTREL_TEST_UPDATE_ADDRESS  the address part of the update record; only an http address on
//                                the loopback range (127.0.0.0/8) is taken
//   VISTREL_TEST_NETWORK=offline the network-state service reports no connection
#include <functional>
#include <string>
#include <vector>

#include "MainDlgLogic.h"
#include "MainSeams.h"

class CMainDlg;

class CMainApp {
public:
    // How the run ended.
    enum class Outcome { NotStarted, SecondInstance, RecordRefused, DialogRan };

    CMainApp();

    // The whole start-up; returns the process's exit code (0, or 1 when the update record was
    // refused and no window was shown).
    int InitInstance();

    // The end asked from outside (a signal, the session's end): the running dialog ends as by
    // Exit, or, before it runs, as soon as its run begins. User-interface thread.
    void EndFromOutside();

    // The built-in update record's parts (key, version, address).
    void BuildUpdateArguments(std::vector<std::string>& parts) const;

    // Before InitInstance: the update record (the built-in one, or with the test switch's
    // address), the program folder ("" = the executable's), the services, and a hook that runs
    // once the dialog is ready, before its modal run starts.
    std::string m_strUpdateRecord;
    std::string m_strAppDir;
    std::function<MainDlgServices()> m_makeServices;
    std::function<void(CMainDlg&)> m_onDialogReady;

    // After the record was split and its address parsed.
    std::string m_strAppKey;
    std::string m_strVersion;
    UpdateAddress m_address;
    Outcome m_outcome = Outcome::NotStarted;
    // The running main dialog (null before the modal run and after it).
    CMainDlg* m_pMainDlg = nullptr;
    bool m_bEndRequested = false;

private:
    int RunInstance();
};
