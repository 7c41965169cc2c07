#pragma once
// The update check of the main program: once per start, on a thread of its own, fetch the update
// description, compare its VERSION with the running version and, when the server's is newer and
// the user agrees, ask the updater to run and end the main program's run.
//
// Threads: Start and CancelAndWait on the user-interface thread; the check itself on its own
// thread, which reaches the user only through platform::AskMessageBox (shown on the
// user-interface thread). The main dialog hands in what the check needs of it as plain values and
// one callable, so the check knows nothing of the dialog.
//
// Closing the main window cancels the check: a transfer ends at once (libcurl's progress
// callback polls the cancel flag), a question on screen is answered No, and the thread is joined
// before anything it uses goes away.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "IUpdateCheck.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"

// Starts the updater: the updater's path and the folder to start it in (the program folder).
// True when it runs; otherwise false with the reason in *error.
using UpdaterLauncher = std::function<bool(const std::string& updater, const std::string& folder, std::string* error)>;

// Starts `updater` as a process of its own (detached from this one) in `folder`.
bool LaunchUpdaterProcess(const std::string& updater, const std::string& folder, std::string* error);

struct UpdateCheckSettings {
    std::string appKey;          // section of the description
    std::string localVersion;    // the running version, e.g. "1.2"
    std::string descriptionUrl;  // the description's address
    std::string programFolder;   // with a trailing "/": where VistrelUpdate lies
    std::string tempFolder;      // private temporary folder; empty: platform::PrivateTempFolder()
    bool updatesSetUp = true;    // false: the build has no publisher key, nothing is ever offered
};

class UpdateCheck : public IUpdateCheck {
public:
    // How the last check ended (for the dialog's log and for tests).
    enum class Outcome {
        NotRun,
        Running,
        NotSetUp,        // the build has no publisher key: nothing fetched, nothing offered
        FetchFailed,     // no description (no answer, not 200, too large, ...): silent
        NotNewer,        // VERSION missing, not a plain version, or not newer: silent
        Refused,         // the package list is beyond the bounds the updater keeps: silent
        Declined,        // the user answered No
        Cancelled,       // the main window closed first
        SettingsFailed,  // UpdateRun could not be written: reported
        LaunchFailed,    // the updater did not start: reported, UpdateRun set back
        Launched,        // the updater runs and the main run was asked to end
    };

    // endMainRun: ends the main dialog's modal run with the code given (any thread).
    UpdateCheck(UpdateCheckSettings settings, std::function<void(int)> endMainRun,
                UpdaterLauncher launcher = LaunchUpdaterProcess);
    ~UpdateCheck() override;

    void Start() override;
    // Cancels the check and joins its thread. Called while the question is on screen (the caller
    // then runs inside the box's own loop), the box is answered No and the thread ends as soon as
    // that loop has returned; a later call, or the destructor, joins it.
    void CancelAndWait() override;

    Outcome LastOutcome() const { return m_outcome.load(); }
    // The question asked, empty when none was.
    std::string Question() const;

private:
    void Run();
    Outcome CheckForUpdate();

    UpdateCheckSettings m_settings;
    std::function<void(int)> m_endMainRun;
    UpdaterLauncher m_launcher;
    std::thread m_thread;
    platform::Event m_done{platform::Event::ResetMode::Manual, false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<Outcome> m_outcome{Outcome::NotRun};
    platform::BoxDismissal m_dismissal;  // user-interface thread only
    mutable std::mutex m_lock;
    std::string m_question;
};
