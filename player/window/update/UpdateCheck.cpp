/*
 * Runs one update check on a worker thread and hands over to the updater process when the user
 * agrees. Start creates the thread, Run stores what CheckForUpdate returns and then signals
 * m_done, and CancelAndWait waits for that signal. CheckForUpdate is a chain in which a failing
 * stage returns its own Outcome and skips the rest, so the main run is asked to end only after the
 * request is written and the updater has started. The cancel flag and the outcome are atomic; the
 * question text is shared under m_lock.
 */
#include "UpdateCheck.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/DispatchingWait.h"
#include "platform/Folders.h"
#include "profile/ProfileFile.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"
#include "updatecommon/HttpFetch.h"
#include "updatecommon/UpdateRecord.h"

extern char** environ;

namespace {

constexpr int kEndCodeCancel = 2;  // the main dialog's own Cancel
constexpr const char* kUpdaterName = "VistrelUpdate";

}  // namespace

bool LaunchUpdaterProcess(const std::string& updater, const std::string& folder, std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the updater outlives the main program, which ends right after.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // argv takes non-const char pointers, so the path is copied into a string that outlives the
    // call.
    std::string path = updater;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below is built from rc and not
    // from errno.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = updater + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

UpdateCheck::UpdateCheck(UpdateCheckSettings settings, std::function<void(int)> endMainRun, UpdaterLauncher launcher)
    : m_settings(std::move(settings)), m_endMainRun(std::move(endMainRun)), m_launcher(std::move(launcher)) {}

UpdateCheck::~UpdateCheck() {
    CancelAndWait();
    // CancelAndWait returns without joining while the question is showing, and destroying a
    // std::thread that is still joinable would end the program.
    if (m_thread.joinable()) m_thread.join();
}

void UpdateCheck::Start() {
    if (m_thread.joinable() || m_outcome.load() != Outcome::NotRun) return;
    // Set before the thread exists: set afterwards, it could overwrite the final outcome of a
    // check that ended quickly.
    m_outcome = Outcome::Running;
    m_thread = std::thread([this] { Run(); });
}

void UpdateCheck::CancelAndWait() {
    // The flag goes up before the box is dismissed, so the check already sees it when the box's No
    // reaches it.
    m_cancelled = true;
    m_dismissal.Dismiss();
    if (!m_thread.joinable()) return;
    if (m_dismissal.Showing()) return;  // this call runs inside the question's loop; the thread ends once it returns
    // A plain join would block the user-interface thread, which the check may still need to show
    // or close a box.
    platform::DispatchingWait(m_done);
    m_thread.join();
}

std::string UpdateCheck::Question() const {
    std::lock_guard guard(m_lock);
    return m_question;
}

void UpdateCheck::Run() {
    // The outcome is stored before the signal, so whoever wakes on m_done reads the final value.
    m_outcome = CheckForUpdate();
    m_done.Set();
}

UpdateCheck::Outcome UpdateCheck::CheckForUpdate() {
    // The updater would install nothing: asking the user would only end this run for nothing.
    if (!m_settings.updatesSetUp) return Outcome::NotSetUp;
    std::string tempFolder = m_settings.tempFolder;
    if (tempFolder.empty()) tempFolder = platform::PrivateTempFolder();
    if (tempFolder.empty()) return Outcome::FetchFailed;
    const std::filesystem::path description = vistrel::MakeUniqueFile(tempFolder, "Update", ".ini");
    if (description.empty()) return Outcome::FetchFailed;

    vistrel::FetchOptions options;
    options.cancel = &m_cancelled;
    const vistrel::FetchResult fetched = vistrel::HttpGetToFile(m_settings.descriptionUrl, description, options);
    // A cancelled transfer fails as well; the flag tells the two cases apart.
    if (!fetched.ok()) return m_cancelled ? Outcome::Cancelled : Outcome::FetchFailed;
    const std::string serverVersion = vistrel::ReadProfileString(description, m_settings.appKey, "VERSION", "1.0");
    // The updater would refuse this list: offering it would only end this run for nothing.
    std::string refusal;
    // The list is read while the file still exists, but judged only after the version: an old
    // version with a bad list ends as NotNewer, not Refused.
    const bool listed =
        vistrel::ReadPackageList(
            [&](const std::string& key) { return vistrel::ReadProfileString(description, m_settings.appKey, key, ""); },
            &refusal)
            .has_value();
    std::error_code ignored;
    // The overload with an error code does not throw; an exception leaving this thread would end
    // the program.
    std::filesystem::remove(description, ignored);
    if (!vistrel::IsNewerVersion(serverVersion, m_settings.localVersion)) return Outcome::NotNewer;
    if (!listed) return Outcome::Refused;

    const std::string question = "Discover new version:" + m_settings.appKey + " V" + serverVersion +
                                 "\nChoose yes to update the Morvane,no to cancel update!";
    {
        std::lock_guard guard(m_lock);
        m_question = question;
    }
    if (m_cancelled) return Outcome::Cancelled;
    const platform::BoxAnswer answer = platform::AskMessageBox(question, platform::BoxButtons::YesNo,
                                                               platform::BoxIcon::Information, "Morvane", &m_dismissal);
    // Dismissing the box also yields No, so the flag is tested first; otherwise a closed window
    // would count as Declined.
    if (m_cancelled) return Outcome::Cancelled;
    if (answer != platform::BoxAnswer::Yes) return Outcome::Declined;

    // The request must be in config.ini before the updater looks for it.
    const vistrel::ProfileStatus written = theSettings.SetUpdateRun();
    if (!written) {
        platform::AskMessageBox(LoadLangString(448).arg(QString::fromStdString(written.what)).toStdString(),
                                platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return Outcome::SettingsFailed;
    }
    std::string error;
    if (!m_launcher(m_settings.programFolder + kUpdaterName, m_settings.programFolder, &error)) {
        // SetUpdateRun has already stored the request, so it is taken back here; if that fails
        // too, both reasons go into one message.
        const vistrel::ProfileStatus reset = vistrel::WriteProfileString(
            std::filesystem::path(theSettings.SettingsPath()), kSettingsSection, "UpdateRun", "NO");
        std::string text = "The updater could not be started: " + error;
        if (!reset) text += "\n" + reset.what;
        platform::AskMessageBox(text, platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return Outcome::LaunchFailed;
    }
    // The callable may be empty, and calling an empty std::function throws.
    if (m_endMainRun) m_endMainRun(kEndCodeCancel);
    return Outcome::Launched;
}
