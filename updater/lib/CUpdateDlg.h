#pragma once
// The updater's window: a one-page wizard whose step button walks through "Next(&N)" (fetch the
// update description and compare versions), "Update(&U)" (end the running main program, download
// and verify every package, install, record VERSION) and "Finish(&O)" (close).
//
// Threads: the window lives on the user-interface thread. Each step's network and file work runs
// on a worker thread, which reaches the window only by posting messages (progress, step done);
// questions and error boxes go through platform::AskMessageBox. While a step runs the step button
// is disabled and a click on it starts nothing.

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InstallUpdate.h"
#include "Signature.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"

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
    UpdatePublicKey publicKey = BuiltInUpdateKey();
    ReplaceStep replace = RenameReplace;
    int graceMs = 3000;  // for the running main program to end after SIGTERM
};

}  // namespace vistrel

class CUpdateDlg : public QWidget, public platform::MessageWindow {
public:
    enum class State { Ready, Checking, UpToDate, Offered, Updating, Done };

    CUpdateDlg(vistrel::WizardSettings settings, std::function<void(int)> endRun);
    ~CUpdateDlg() override;

    State CurrentState() const { return m_state; }
    QPushButton* StepButton() const { return m_next; }
    QPushButton* CancelButton() const { return m_cancel; }
    QString StatusText() const;
    QStringList ListLines() const;
    int Progress() const;

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct StepResult {
        bool ok = false;
        std::string version;  // Next: the server's VERSION
        bool newer = false;   // Next
        std::string message;  // failure text
        bool connectFailed = false;
    };

    void OnButtonNext();
    void OnCancel();
    void StartWorker(std::function<StepResult()> work);
    void FinishStep();
    void ShowStatus(const std::string& text);
    StepResult FetchDescription();
    StepResult RunUpdate(const std::vector<std::pair<std::string, std::string>>& packages);
    // Fetches one package into target and checks its signature; false with the reason in *message.
    bool DownloadFile(const std::string& address, const std::string& signature, const std::filesystem::path& target,
                      std::string* message);
    void JoinWorker();
    std::filesystem::path TempFolder() const;

    vistrel::WizardSettings m_settings;
    std::function<void(int)> m_endRun;
    State m_state = State::Ready;
    std::string m_localVersion;
    std::string m_serverVersion;
    std::filesystem::path m_description;

    QLabel* m_status = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;

    std::thread m_worker;
    platform::Event m_workerDone{platform::Event::ResetMode::Manual, false};
    std::atomic<bool> m_cancelled{false};
    bool m_closeRunning = false;  // set before the update step starts, read by its worker
    std::mutex m_lock;
    StepResult m_result;  // guarded by m_lock
};
