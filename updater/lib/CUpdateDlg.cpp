/*
 * Drives the update wizard: it fetches the update description, offers a newer version, then
 * downloads, verifies and installs its packages. A click on the step button starts a worker thread
 * that runs FetchDescription or RunUpdate, stores a StepResult under m_lock and posts messages;
 * WindowProc hands the final one to FinishStep, which sets the next state. The worker touches no
 * widget. It shares m_description and m_packages with the user-interface thread without a lock, so
 * that thread must join the worker before using what it wrote. Cancelling sets m_cancelled and
 * waits for the worker.
 */
#include "CUpdateDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "ProgramProcess.h"
#include "UpdaterFiles.h"
#include "package/PackageFiles.h"
#include "platform/DispatchingWait.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "profile/ProfileFile.h"
#include "settings/LanguageTable.h"
#include "updatecommon/HttpFetch.h"
#include "updatecommon/UpdateRecord.h"

using namespace vistrel;

namespace {

constexpr platform::MessageId WM_UPDATE_PROGRESS = platform::WM_USER + 0x200;
constexpr platform::MessageId WM_UPDATE_STEP_DONE = platform::WM_USER + 0x201;
constexpr platform::MessageId WM_UPDATE_STATUS = platform::WM_USER + 0x203;  // wParam: index in kStatusTexts

// OnButtonNext compares the button's text with these captions to tell which step a click means, so
// the text must be set from these constants and from nowhere else.
const char* const kCaptionNext = "Next(&N)";
const char* const kCaptionUpdate = "Update(&U)";
const char* const kCaptionFinish = "Finish(&O)";

// The status texts a worker shows, by index.
const char* const kStatusTexts[] = {"Read the version information...", "Downloading files……", "Finish update!"};
// Each value is an index into kStatusTexts, so the two must keep the same order and length.
enum StatusText { kReadingVersion, kDownloading, kPackageDone };

// Said when the build was given no publisher key.
constexpr unsigned kNotSetUp = 426;

constexpr std::uint64_t kPackageStallBytes = 1024;
constexpr std::uint64_t kPackageBytesPerSecond = 64 * 1024;

// Every file the updater makes in the temporary folder starts so; a killed updater's leftovers
// are found by it.
constexpr const char* kTempPrefix = "VistrelUpdate-";

// A new QPixmap holds undefined pixels, so the gradient must cover the whole 140 x 240 area before
// the text is drawn. The application object must exist first, as for any QPixmap.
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

// endRun receives 1 from Finish and 2 from Cancel or from closing the window. Both places test it
// before the call, so it may be empty.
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
    m_status = new QLabel(this);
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

    // This version, not the record's 1.0, is what FetchDescription compares the server's with. A
    // config.ini without VERSION counts as "1.0".
    m_localVersion = ReadProfileString(std::filesystem::path(m_settings.programFolder + kUpdaterSettingsFile),
                                       kUpdaterSettingsSection, "VERSION", "1.0");
    m_list->addItem(QString::fromStdString(m_settings.appKey + " " + m_localVersion));
    // Runs before any worker exists; later it would delete the wizard's own description copy or
    // downloads, which bear the same prefix.
    RemoveLeftovers();
    if (!m_settings.publicKey) {
        // Nothing could ever be verified: nothing is offered.
        m_state = State::NotSetUp;
        m_next->setEnabled(false);
        ShowStatus(LoadLangString(kNotSetUp).toStdString());
    } else {
        ShowStatus("Click Next to view available updates");
    }
}

// The worker uses this object's members, so it is told to stop and joined before they go. The
// description copy is removed only after the join, since FetchDescription may still be writing it.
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

void CUpdateDlg::ShowStatus(const std::string& text) {
    m_status->setText(QString::fromStdString(text));
    m_statusHistory << m_status->text();
}

void CUpdateDlg::PostStatus(int text) { PostMessage(WM_UPDATE_STATUS, static_cast<platform::WParam>(text)); }

std::filesystem::path CUpdateDlg::TempFolder() const {
    return m_settings.tempFolder.empty() ? platform::PrivateTempFolder() : m_settings.tempFolder;
}

void vistrel::RemovePrivateLeftovers(const std::filesystem::path& tempFolder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tempFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 is a starts-with test: "VistrelUpdate-Update.ini" matches,
        // "MyVistrelUpdate-Update.ini" does not. symlink_status looks at the entry itself, so
        // links and folders bearing the prefix stay.
        if (name.rfind(kTempPrefix, 0) == 0 && entry.symlink_status(ec).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(entry.path(), ec);
    }
}

// A killed updater leaves its description copy and partial downloads in the temporary folder and
// perhaps its staging in the program folder; only one updater runs at a time, so they are stale.
void CUpdateDlg::RemoveLeftovers() {
    std::error_code ec;
    const std::filesystem::path temp = TempFolder();
    if (!temp.empty()) RemovePrivateLeftovers(temp);
    const std::filesystem::path staging = std::filesystem::path(m_settings.programFolder) / kStagingFolderName;
    // A link in place of the staging folder is not followed: only a real directory is deleted.
    if (std::filesystem::symlink_status(staging, ec).type() == std::filesystem::file_type::directory)
        DeleteTree(staging);
}

// Moves the wizard on by one step, chosen by the button's caption. The guard at the top drops a
// click that arrives while a worker is busy; UpToDate needs no test because its button stays
// disabled.
void CUpdateDlg::OnButtonNext() {
    if (m_state == State::NotSetUp || m_state == State::Checking || m_state == State::Updating) return;
    const QString caption = m_next->text();
    if (caption == kCaptionFinish) {
        if (m_endRun) m_endRun(1);
        return;
    }
    if (caption == kCaptionUpdate) {
        const PackageList packages = m_packages;
        const std::string program = m_settings.programFolder + kMainProgramName;
        if (!packages.empty() && !FindProgramProcess(program).empty()) {
            // Either answer goes on to the update; it only decides whether EndRunningProgram later
            // ends the program's processes or leaves them running.
            const platform::BoxAnswer answer = platform::AskMessageBox(
                m_settings.appKey +
                    "Is already running！\nPlease close the program can be updated！\nIf you choose to OK the forced "
                    "closure of the procedure！",
                platform::BoxButtons::OkCancel, platform::BoxIcon::Warning, {}, &m_boxDismissal);
            if (m_cancelled) return;  // the run was ended while the question was on screen
            m_closeRunning = answer == platform::BoxAnswer::Ok;
        } else {
            m_closeRunning = false;
        }
        m_state = State::Updating;
        m_next->setEnabled(false);
        setCursor(Qt::WaitCursor);
        StartWorker([this, packages] { return RunUpdate(packages); });
        return;
    }
    m_state = State::Checking;
    m_next->setEnabled(false);
    ShowStatus("Is to connect to the server...");
    StartWorker([this] { return FetchDescription(); });
}

// Serves the Cancel button, the window's close and kEndRequest. The worker is joined before the
// run ends, so an install already past its last look at m_cancelled is finished or rolled back
// first, and this call waits for it.
void CUpdateDlg::OnCancel() {
    m_cancelled = true;
    m_boxDismissal.Dismiss();  // an end request may come while a box is on screen
    JoinWorker();
    if (m_endRun) m_endRun(2);
}

void CUpdateDlg::closeEvent(QCloseEvent* event) {
    OnCancel();
    event->accept();
}

// The order inside the thread is fixed: result stored, event set, message posted. FinishStep can
// then join without a long wait and find the result in place.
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

// A bare join would freeze the window, so the wait for m_workerDone comes first and keeps messages
// dispatched; the join then covers just the thread's last steps. Without a worker it returns at
// once, so callers need no test of their own.
void CUpdateDlg::JoinWorker() {
    if (!m_worker.joinable()) return;
    platform::DispatchingWait(m_workerDone);
    m_worker.join();
}

platform::LResult CUpdateDlg::WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) {
    if (message == WM_UPDATE_PROGRESS)
        m_progress->setValue(static_cast<int>(wParam));
    else if (message == WM_UPDATE_STATUS && wParam < std::size(kStatusTexts))
        ShowStatus(kStatusTexts[wParam]);
    else if (message == WM_UPDATE_STEP_DONE)
        FinishStep();
    else if (message == kEndRequest)
        OnCancel();
    return 0;
}

void CUpdateDlg::FinishStep() {
    // A worker that OnCancel has already joined can leave its done message in the queue; that
    // message finds no thread here and changes nothing.
    if (!m_worker.joinable()) return;
    JoinWorker();
    StepResult result;
    {
        std::lock_guard guard(m_lock);
        result = m_result;
    }
    if (m_state == State::Checking) {
        // A failed fetch goes back to Ready with the caption still Next, so another click tries
        // again. The refusals further down end in UpToDate with the button left disabled.
        if (!result.ok) {
            ShowStatus("Failed to connect to server！");
            m_state = State::Ready;
            m_next->setEnabled(true);
            return;
        }
        m_serverVersion = result.version;
        if (!IsPlainVersion(result.version)) {
            // Only a few digits and dots are compared or put into a file name.
            const std::string shown = result.version.size() > kMaxVersionLength
                                          ? result.version.substr(0, kMaxVersionLength) + "..."
                                          : result.version;
            ShowStatus("The update server announces no valid version (\"" + shown + "\").");
            m_state = State::UpToDate;
            return;
        }
        if (!result.refusal.empty()) {
            ShowStatus("The update description is refused: " + result.refusal + ".");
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
            platform::AskMessageBox(result.message, platform::BoxButtons::Ok, platform::BoxIcon::Error, {},
                                    &m_boxDismissal);
            return;
        }
        m_next->setText(kCaptionFinish);
        m_state = State::Done;
        m_next->setEnabled(true);
        if (result.nothingInstalled) {
            // VERSION stays: the program that runs is still the old one.
            ShowStatus("The update holds none of the program's files: nothing was installed.");
            return;
        }
        // takeItem hands ownership to the caller, hence the delete. The list holds just the one
        // product line, so after an update from 1.2 to 1.3 the line ending in 1.2 is replaced by
        // one ending in 1.3.
        delete m_list->takeItem(0);
        m_list->addItem(QString::fromStdString(m_settings.appKey + " " + m_serverVersion));
        ShowStatus("Finish update！");
        std::error_code ec;
        std::filesystem::remove(m_description, ec);
        m_description.clear();
    }
}

// Runs on the worker. ok is set only once the description is on disk; FinishStep shows an earlier
// return as a failed connection, even when the temporary folder was the cause.
CUpdateDlg::StepResult CUpdateDlg::FetchDescription() {
    StepResult result;
    const std::filesystem::path folder = TempFolder();
    if (folder.empty()) return result;
    if (!m_description.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_description, ec);
    }
    m_description = MakeUniqueFile(folder, std::string(kTempPrefix) + "Update", ".ini");
    if (m_description.empty()) return result;
    FetchOptions options;
    options.cancel = &m_cancelled;
    bool reading = false;
    options.progress = [this, &reading](std::uint64_t, std::uint64_t) {
        if (!reading) PostStatus(kReadingVersion);
        reading = true;
    };
    const FetchResult fetched = HttpGetToFile(m_settings.descriptionUrl, m_description, options);
    if (!fetched.ok()) {
        result.message = fetched.detail;
        return result;
    }
    if (!reading) PostStatus(kReadingVersion);  // a body too small for a progress report
    result.ok = true;
    result.version = ReadProfileString(m_description, m_settings.appKey, "VERSION", "1.0");
    result.newer = IsNewerVersion(result.version, m_localVersion);
    // Refused before anything is downloaded.
    const std::optional<PackageList> packages = ReadPackageList(
        [this](const std::string& key) { return ReadProfileString(m_description, m_settings.appKey, key, ""); },
        &result.refusal);
    m_packages = packages.value_or(PackageList());
    return result;
}

CUpdateDlg::StepResult CUpdateDlg::RunUpdate(const PackageList& packages) {
    StepResult result;
    // Every package is downloaded and verified before anything is ended or installed.
    std::vector<VerifiedPackage> verified;
    // Each package may use only what the earlier ones left of maxTotalBytes. With 100 MiB in all
    // and a first package of 30 MiB, the second gets 70 MiB. The subtraction is unsigned, so it
    // relies on each package keeping to its budget.
    std::uint64_t received = 0;
    for (std::size_t n = 0; n < packages.size(); ++n) {
        std::optional<VerifiedPackage> package =
            DownloadFile(packages[n], n, m_settings.maxTotalBytes - received, &result.message);
        if (!package) return result;
        struct stat held {};
        if (::fstat(package->Fd(), &held) == 0) received += static_cast<std::uint64_t>(held.st_size);
        verified.push_back(std::move(*package));
    }
    // These descriptors come from the entries of verified, which must stay alive until
    // InstallUpdate returns.
    std::vector<int> fds;
    for (const VerifiedPackage& package : verified) fds.push_back(package.Fd());
    if (m_settings.installCheckpoint) m_settings.installCheckpoint("packages verified");
    // Until the running program is asked to end, Cancel stops the run with nothing installed; from
    // then on the install is finished (or rolled back) and its version recorded.
    const InstallResult installed = InstallUpdate(
        m_settings.programFolder, fds, m_serverVersion, m_settings.replace,
        [this](std::string* why) {
            if (m_cancelled) {
                *why = "cancelled";
                return false;
            }
            return EndRunningProgram(why);
        },
        m_settings.installCheckpoint, &m_cancelled);
    if (!installed.ok) {
        result.message = installed.what;
        return result;
    }
    result.ok = true;
    result.nothingInstalled = installed.installed.empty();
    return result;
}

// Looks for the processes again instead of keeping what OnButtonNext found, as the program may
// have been closed or started during the download. When the user did not choose OK, nothing is
// ended and the install goes on.
bool CUpdateDlg::EndRunningProgram(std::string* why) {
    if (!m_closeRunning) return true;
    const std::string program = m_settings.programFolder + kMainProgramName;
    if (EndProgramProcesses(FindProgramProcess(program), program, m_settings.graceMs)) return true;
    *why = m_settings.appKey + " could not be ended; nothing was installed.";
    return false;
}

// Fetches one package to a temporary file, verifies it, and returns it only if both worked;
// otherwise message says why. The file's name is removed in either case, because RunUpdate uses
// the package through its descriptor.
std::optional<VerifiedPackage> CUpdateDlg::DownloadFile(const ListedPackage& package, std::size_t n,
                                                        std::uint64_t budget, std::string* message) {
    const std::string& address = package.address;
    const std::uint64_t maxBytes = std::min(kMaxPackageBytes, budget);
    PostStatus(kDownloading);
    PostMessage(WM_UPDATE_PROGRESS, 0);
    const std::filesystem::path folder = TempFolder();
    // For version 1.3 and the first package the name begins "VistrelUpdate-VistrelV1.3-0". The
    // version can go into a file name because FinishStep lets only a plain one through to Offered.
    const std::filesystem::path target =
        folder.empty()
            ? std::filesystem::path()
            : MakeUniqueFile(folder, kTempPrefix + ("VistrelV" + m_serverVersion) + "-" + std::to_string(n), ".QVX");
    if (target.empty()) {
        *message = "No temporary folder for the download.";
        return std::nullopt;
    }
    FetchOptions options;
    options.maxBytes = maxBytes;
    options.totalTimeoutMs = 0;  // bounded by the stall and rate bounds instead
    options.stallMs = m_settings.stallMs;
    options.stallBytes = kPackageStallBytes;
    options.minBytesPerSecond = kPackageBytesPerSecond;
    options.slackMs = m_settings.slackMs;
    options.cancel = &m_cancelled;
    // The test keeps a total of 0 from being divided by; the bar then stays at 0. With 512 of 2048
    // bytes received the value is 512 * 100 / 2048 = 25.
    options.progress = [this](std::uint64_t received, std::uint64_t total) {
        if (total > 0) PostMessage(WM_UPDATE_PROGRESS, static_cast<platform::WParam>(received * 100 / total));
    };
    const FetchResult fetched = HttpGetToFile(address, target, options);
    std::optional<VerifiedPackage> verified;
    if (!fetched.ok()) {
        // TooLarge has two causes. When maxBytes is below kMaxPackageBytes the limit came from the
        // shared total, so the message speaks of the packages together; otherwise this package
        // alone exceeded its own limit and the general message is used.
        if (fetched.status == FetchStatus::HttpStatus && fetched.httpStatus == 404)
            *message = address + "Does not exist！";
        else if (fetched.status == FetchStatus::TooLarge && maxBytes < kMaxPackageBytes)
            *message = address + ": the packages together are larger than " +
                       std::to_string(m_settings.maxTotalBytes / (1024 * 1024)) + " MiB; nothing was installed.";
        else if (fetched.status == FetchStatus::TimedOut)
            *message = address + ": the transfer timed out (" + fetched.detail + "); nothing was installed.";
        else
            *message = address + ": the download failed (" + fetched.detail + "); nothing was installed.";
    } else {
        std::string why;
        // The version and file name are part of what is checked, so a package signed for 1.2 fails
        // under 1.3. PackageFileName is also what the signing tool applies to the FILEn address,
        // so both sides arrive at the same name.
        verified = VerifyPackage(target, m_serverVersion, PackageFileName(address), package.signature,
                                 *m_settings.publicKey, maxBytes, &why);
        if (!verified)
            *message = address + ": the package is not signed by the publisher (" + why + "); nothing was installed.";
        else
            PostStatus(kPackageDone);
    }
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return verified;
}
