#pragma once
// The updater's window: a one-page wizard whose step button walks through "Next(&N)" (fetch the
// update description and compare versions), "Update(&U)" (download and verify every package,
// then end the running main program, install, record VERSION) and "Finish(&O)" (close).
//
// Threads: the window lives on the user-interface thread. Each step's network and file work runs
// on a worker thread, which reaches the window only by posting messages (status, progress, step
// done); questions and error boxes go through platform::AskMessageBox. While a step runs the step
// button is disabled and a click on it starts nothing. Cancel (also a signal: kEndRequest) stops
// a download at once and removes its file; an install under way is finished or rolled back
// first, never left half done.
//
// A build given no publisher key installs nothing: the wizard says so and offers nothing.

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InstallUpdate.h"
#include "Signature.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "updatecommon/UpdateRecord.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vistrel {

struct WizardSettings {
    std::string appKey = "VistrelDravik";
    std::string descriptionUrl;
    std::string programFolder;  // ends with "/"
    std::string tempFolder;     // empty: platform::PrivateTempFolder()
    std::optional<UpdatePublicKey> publicKey = BuiltInUpdateKey();  // none: no updates
    ReplaceStep replace = RenameReplace;
    // Tests: runs on the worker once every package is verified ("packages verified") and at each
    // moment of the install (see InstallCheckpoint).
    InstallCheckpoint installCheckpoint;
    int graceMs = 10000;  // for the running main program to end by itself after SIGTERM
    // A package transfer ends as timed out when fewer than 1 KiB arrive in stallMs, or when it
    // lasts longer than its announced length (else the largest package) takes at 64 KiB/s, plus
    // slackMs.
    long stallMs = 30000;
    long slackMs = 60000;
    // All packages of the run together, counted as they arrive (tests move it).
    std::uint64_t maxTotalBytes = kMaxUpdateBytes;
};

// Removes what a killed updater left in the private temporary folder (its description copy and
// partial downloads, all named "VistrelUpdate-..."; regular files only). Only the updater that
// holds the program folder calls it.
void RemovePrivateLeftovers(const std::filesystem::path& tempFolder);

}  // namespace vistrel

class CUpdateDlg : public QWidget, public platform::MessageWindow {
public:
    enum class State { NotSetUp, Ready, Checking, UpToDate, Offered, Updating, Done };

    // Posted from any thread (a signal handler's watch): ends the run as Cancel does.
    static constexpr platform::MessageId kEndRequest = platform::WM_USER + 0x202;

    CUpdateDlg(vistrel::WizardSettings settings, std::function<void(int)> endRun);
    ~CUpdateDlg() override;

    State CurrentState() const { return m_state; }
    QPushButton* StepButton() const { return m_next; }
    QPushButton* CancelButton() const { return m_cancel; }
    QString StatusText() const;
    // Every status text shown since the window opened, in order.
    QStringList StatusHistory() const { return m_statusHistory; }
    QStringList ListLines() const;
    int Progress() const;
    // Any thread: Cancel (or an end request) was given.
    bool CancelRequested() const { return m_cancelled.load(); }

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct StepResult {
        bool ok = false;
        std::string version;  // Next: the server's VERSION
        bool newer = false;   // Next
        std::string refusal;  // Next: why the description's package list is refused
        std::string message;  // failure text
        bool nothingInstalled = false;  // Update: the packages held none of the program's files
    };
    using PackageList = std::vector<vistrel::ListedPackage>;

    void OnButtonNext();
    void OnCancel();
    void StartWorker(std::function<StepResult()> work);
    void FinishStep();
    void ShowStatus(const std::string& text);
    void PostStatus(int text);
    void RemoveLeftovers();
    StepResult FetchDescription();
    StepResult RunUpdate(const PackageList& packages);
    // Fetches one package and checks its signature; the verified bytes, or nullopt with the
    // reason in *message. The downloaded file is removed in every case.
    // At most `budget` bytes are taken (what is left of the run's bound).
    std::optional<vistrel::VerifiedPackage> DownloadFile(const vistrel::ListedPackage& package, std::size_t n,
                                                         std::uint64_t budget, std::string* message);
    // Ends the running main program when the user agreed (after every download was verified).
    bool EndRunningProgram(std::string* why);
    void JoinWorker();
    std::filesystem::path TempFolder() const;

    vistrel::WizardSettings m_settings;
    std::function<void(int)> m_endRun;
    State m_state = State::Ready;
    std::string m_localVersion;
    std::string m_serverVersion;
    PackageList m_packages;  // the description's list, read at the Next step
    std::filesystem::path m_description;
    QStringList m_statusHistory;

    QLabel* m_status = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;

    std::thread m_worker;
    platform::Event m_workerDone{platform::Event::ResetMode::Manual, false};
    std::atomic<bool> m_cancelled{false};
    bool m_closeRunning = false;  // set before the update step starts, read by its worker
    platform::BoxDismissal m_boxDismissal;  // the boxes the window shows itself
    std::mutex m_lock;
    StepResult m_result;  // guarded by m_lock
};
