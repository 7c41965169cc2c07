#include "CUpdateDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ProgramProcess.h"
#include "UpdaterFiles.h"
#include "platform/DispatchingWait.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "profile/ProfileFile.h"
#include "updatecommon/HttpFetch.h"
#include "updatecommon/UpdateRecord.h"

using namespace vistrel;

namespace {

constexpr platform::MessageId WM_UPDATE_PROGRESS = platform::WM_USER + 0x200;
constexpr platform::MessageId WM_UPDATE_STEP_DONE = platform::WM_USER + 0x201;

const char* const kCaptionNext = "Next(&N)";
const char* const kCaptionUpdate = "Update(&U)";
const char* const kCaptionFinish = "Finish(&O)";

constexpr std::uint64_t kMaxPackageBytes = 256u * 1024u * 1024u;

QPixmap SidePicture() {
    QPixmap picture(140, 240);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 240);
    gradient.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    gradient.setColorAt(1, QColor(0x0b, 0x1f, 0x33));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(14);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect().adjusted(0, 30, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "Vistrel");
    font.setPointSize(9);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(picture.rect().adjusted(0, 60, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "UpdateOnLine");
    return picture;
}

}  // namespace

CUpdateDlg::CUpdateDlg(WizardSettings settings, std::function<void(int)> endRun)
    : m_settings(std::move(settings)), m_endRun(std::move(endRun)) {
    setWindowTitle("VistrelUpdate");
    auto* picture = new QLabel(this);
    picture->setPixmap(SidePicture());
    picture->setObjectName("picture");
    auto* title = new QLabel("Vistrel UpdateOnLine 1.0", this);
    auto* installed = new QLabel("The following products have been installed in your system:", this);
    m_list = new QListWidget(this);
    m_list->setSortingEnabled(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_status = new QLabel("Click Next to view available updates", this);
    m_next = new QPushButton(kCaptionNext, this);
    m_next->setDefault(true);
    m_next->setObjectName("step");
    m_cancel = new QPushButton("Cancel(&C)", this);
    m_cancel->setObjectName("cancel");

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 6, 0, 0);
    right->addWidget(title);
    right->addWidget(installed);
    right->addWidget(m_list, 1);
    right->addWidget(m_progress);
    right->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_next);
    buttons->addWidget(m_cancel);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 8, 8);
    top->addWidget(picture);
    top->addLayout(right, 1);
    resize(480, 250);

    QObject::connect(m_next, &QPushButton::clicked, this, [this] { OnButtonNext(); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    m_localVersion = ReadProfileString(std::filesystem::path(m_settings.programFolder + kUpdaterSettingsFile),
                                       kUpdaterSettingsSection, "VERSION", "1.0");
    m_list->addItem(QString::fromStdString(m_settings.appKey + " " + m_localVersion));
}

CUpdateDlg::~CUpdateDlg() {
    DetachMessages();
    m_cancelled = true;
    JoinWorker();
    if (!m_description.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_description, ec);
    }
}

QString CUpdateDlg::StatusText() const { return m_status->text(); }

QStringList CUpdateDlg::ListLines() const {
    QStringList lines;
    for (int i = 0; i < m_list->count(); ++i) lines << m_list->item(i)->text();
    return lines;
}

int CUpdateDlg::Progress() const { return m_progress->value(); }

void CUpdateDlg::ShowStatus(const std::string& text) { m_status->setText(QString::fromStdString(text)); }

std::filesystem::path CUpdateDlg::TempFolder() const {
    return m_settings.tempFolder.empty() ? platform::PrivateTempFolder() : m_settings.tempFolder;
}

void CUpdateDlg::OnButtonNext() {
    if (m_state == State::Checking || m_state == State::Updating) return;  // a step is running
    const QString caption = m_next->text();
    if (caption == kCaptionFinish) {
        if (m_endRun) m_endRun(1);
        return;
    }
    if (caption == kCaptionUpdate) {
        // The list: FILE0, FILE1, ... up to the first missing or empty one, each with its signature.
        std::vector<std::pair<std::string, std::string>> packages;
        for (int n = 0;; ++n) {
            const std::string file =
                ReadProfileString(m_description, m_settings.appKey, "FILE" + std::to_string(n), "");
            if (file.empty()) break;
            packages.emplace_back(file,
                                  ReadProfileString(m_description, m_settings.appKey, "SIG" + std::to_string(n), ""));
        }
        const std::string program = m_settings.programFolder + kMainProgramName;
        if (!FindProgramProcess(program).empty()) {
            const platform::BoxAnswer answer = platform::AskMessageBox(
                m_settings.appKey +
                    "Is already running！\nPlease close the program can be updated！\nIf you choose to OK the forced "
                    "closure of the procedure！",
                platform::BoxButtons::OkCancel, platform::BoxIcon::Warning);
            m_closeRunning = answer == platform::BoxAnswer::Ok;
        } else {
            m_closeRunning = false;
        }
        m_state = State::Updating;
        m_next->setEnabled(false);
        setCursor(Qt::WaitCursor);
        ShowStatus("Downloading files……");
        StartWorker([this, packages] { return RunUpdate(packages); });
        return;
    }
    m_state = State::Checking;
    m_next->setEnabled(false);
    ShowStatus("Is to connect to the server...");
    StartWorker([this] { return FetchDescription(); });
}

void CUpdateDlg::OnCancel() {
    m_cancelled = true;
    JoinWorker();
    if (m_endRun) m_endRun(2);
}

void CUpdateDlg::closeEvent(QCloseEvent* event) {
    OnCancel();
    event->accept();
}

void CUpdateDlg::StartWorker(std::function<StepResult()> work) {
    JoinWorker();
    m_workerDone.Reset();
    m_worker = std::thread([this, work = std::move(work)] {
        StepResult result = work();
        {
            std::lock_guard guard(m_lock);
            m_result = std::move(result);
        }
        m_workerDone.Set();
        PostMessage(WM_UPDATE_STEP_DONE);
    });
}

void CUpdateDlg::JoinWorker() {
    if (!m_worker.joinable()) return;
    platform::DispatchingWait(m_workerDone);
    m_worker.join();
}

platform::LResult CUpdateDlg::WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) {
    if (message == WM_UPDATE_PROGRESS)
        m_progress->setValue(static_cast<int>(wParam));
    else if (message == WM_UPDATE_STEP_DONE)
        FinishStep();
    return 0;
}

void CUpdateDlg::FinishStep() {
    if (!m_worker.joinable()) return;
    JoinWorker();
    StepResult result;
    {
        std::lock_guard guard(m_lock);
        result = m_result;
    }
    if (m_state == State::Checking) {
        if (!result.ok) {
            ShowStatus("Failed to connect to server！");
            m_state = State::Ready;
            m_next->setEnabled(true);
            return;
        }
        m_serverVersion = result.version;
        if (!IsPlainVersion(result.version)) {
            // Only digits and dots are compared or put into a file name.
            ShowStatus("The update server announces no valid version (\"" + result.version + "\").");
            m_state = State::UpToDate;
            return;
        }
        if (!result.newer) {
            ShowStatus("You can now use the latest version of the vistrel！");
            m_state = State::UpToDate;
            return;  // the button stays disabled: the user leaves with Cancel
        }
        ShowStatus("Discover new version:" + m_settings.appKey + " " + m_serverVersion);
        m_next->setText(kCaptionUpdate);
        m_state = State::Offered;
        m_next->setEnabled(true);
        return;
    }
    if (m_state == State::Updating) {
        unsetCursor();
        if (!result.ok) {
            // Nothing was installed: the user may try again or leave.
            ShowStatus(result.message);
            m_state = State::Offered;
            m_next->setEnabled(true);
            platform::AskMessageBox(result.message, platform::BoxButtons::Ok, platform::BoxIcon::Error);
            return;
        }
        delete m_list->takeItem(0);
        m_list->addItem(QString::fromStdString(m_settings.appKey + " " + m_serverVersion));
        m_next->setText(kCaptionFinish);
        ShowStatus("Finish update！");
        m_state = State::Done;
        m_next->setEnabled(true);
        std::error_code ec;
        std::filesystem::remove(m_description, ec);
        m_description.clear();
    }
}

CUpdateDlg::StepResult CUpdateDlg::FetchDescription() {
    StepResult result;
    const std::filesystem::path folder = TempFolder();
    if (folder.empty()) return result;
    if (!m_description.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_description, ec);
    }
    m_description = MakeUniqueFile(folder, "Update", ".ini");
    if (m_description.empty()) return result;
    FetchOptions options;
    options.cancel = &m_cancelled;
    const FetchResult fetched = HttpGetToFile(m_settings.descriptionUrl, m_description, options);
    if (!fetched.ok()) {
        result.message = fetched.detail;
        return result;
    }
    result.ok = true;
    result.version = ReadProfileString(m_description, m_settings.appKey, "VERSION", "1.0");
    result.newer = IsNewerVersion(result.version, m_localVersion);
    return result;
}

CUpdateDlg::StepResult CUpdateDlg::RunUpdate(const std::vector<std::pair<std::string, std::string>>& packages) {
    StepResult result;
    if (m_closeRunning) {
        const std::string program = m_settings.programFolder + kMainProgramName;
        if (!EndProgramProcesses(FindProgramProcess(program), program, m_settings.graceMs)) {
            result.message = m_settings.appKey + " could not be ended; nothing was installed.";
            return result;
        }
    }
    const std::filesystem::path folder = TempFolder();
    std::vector<std::filesystem::path> downloaded;
    auto removeDownloads = [&] {
        std::error_code ec;
        for (const auto& file : downloaded) std::filesystem::remove(file, ec);
    };
    for (std::size_t n = 0; n < packages.size(); ++n) {
        const auto& [address, signature] = packages[n];
        const std::filesystem::path target =
            folder.empty() ? std::filesystem::path()
                           : MakeUniqueFile(folder, "VistrelV" + m_serverVersion + "-" + std::to_string(n), ".QVX");
        if (target.empty()) {
            result.message = "No temporary folder for the download.";
            removeDownloads();
            return result;
        }
        downloaded.push_back(target);
        if (!DownloadFile(address, signature, target, &result.message)) {
            removeDownloads();
            return result;
        }
    }
    const InstallResult installed = InstallUpdate(m_settings.programFolder, downloaded, m_settings.replace);
    removeDownloads();
    if (!installed.ok) {
        result.message = installed.what;
        return result;
    }
    const ProfileStatus recorded =
        WriteProfileString(std::filesystem::path(m_settings.programFolder + kUpdaterSettingsFile),
                           kUpdaterSettingsSection, "VERSION", m_serverVersion);
    if (!recorded) {
        result.message = "The update was installed, but its version could not be recorded: " + recorded.what;
        return result;
    }
    result.ok = true;
    return result;
}

bool CUpdateDlg::DownloadFile(const std::string& address, const std::string& signature,
                              const std::filesystem::path& target, std::string* message) {
    PostMessage(WM_UPDATE_PROGRESS, 0);
    FetchOptions options;
    options.maxBytes = kMaxPackageBytes;
    options.totalTimeoutMs = 0;
    options.cancel = &m_cancelled;
    options.progress = [this](std::uint64_t received, std::uint64_t total) {
        if (total > 0) PostMessage(WM_UPDATE_PROGRESS, static_cast<platform::WParam>(received * 100 / total));
    };
    const FetchResult fetched = HttpGetToFile(address, target, options);
    if (!fetched.ok()) {
        *message = fetched.status == FetchStatus::HttpStatus && fetched.httpStatus == 404
                       ? address + "Does not exist！"
                       : address + ": the download failed (" + fetched.detail + ")";
        return false;
    }
    std::string why;
    if (!VerifyFileSignature(target, signature, m_settings.publicKey, &why)) {
        *message = address + ": the package is not signed by the publisher (" + why + "); nothing was installed.";
        return false;
    }
    return true;
}
