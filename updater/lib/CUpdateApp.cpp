/*
 * Takes one start of the updater from its first signal watch to its exit code. InitInstance claims
 * the single instance, has TakeProgramFolder lock and repair the program folder, asks
 * IsUpdateRequested whether this run was wanted, and only then builds the wizard and runs it
 * modally. The order matters: the gate reads and rewrites config.ini, so it must wait until the
 * lock is held and an install cut off has been dealt with. An end signal may come at any point;
 * its handler shares a flag and the wizard's handle with this thread under one mutex.
 */
#include "CUpdateApp.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "CUpdateDlg.h"
#include "InstallUpdate.h"
#include "UpdaterFiles.h"
#include "platform/EndSignals.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/ModalRun.h"
#include "platform/NetworkState.h"
#include "platform/SingleInstance.h"
#include "profile/ProfileFile.h"
#include "settings/LanguageTable.h"
#include "updatecommon/UpdateRecord.h"

std::string vistrel::UpdaterRecord() { return std::string(kUpdateProductKey) + " 1.0 " + kUpdateDescriptionAddress; }

using namespace vistrel;

// Each check returns at once with its own result, and their order decides what becomes of the
// request: up to the UpdateRun test nothing is written, while after the reset the request is spent
// even if VERSION or the address then stops the run.
GateOutcome CUpdateApp::IsUpdateRequested(const std::string& programFolder) const {
    GateOutcome out;
    const std::vector<std::string> parts = SplitUpdateRecord(m_strUpdateRecord);
    // GateOutcome starts as NoRecord, which is the answer for a record too short to index.
    if (parts.size() < 3) return out;
    out.appKey = parts[0];
    out.localVersion = parts[1];
    out.address = parts[2];

    if (!platform::NetworkState().IsConnected()) {
        out.result = GateResult::NotConnected;
        return out;
    }
    const std::filesystem::path settings = programFolder + kUpdaterSettingsFile;
    if (ReadProfileString(settings, kUpdaterSettingsSection, "UpdateRun", "NO") != "YES") {
        out.result = GateResult::NotRequested;
        return out;
    }
    // A request is taken by the first run that sees it.
    const ProfileStatus reset = WriteProfileString(settings, kUpdaterSettingsSection, "UpdateRun", "NO");
    if (!reset) {
        out.result = GateResult::SettingsFailed;
        out.detail = reset.what;
        return out;
    }
    if (ReadProfileString(settings, kUpdaterSettingsSection, "VERSION", "0.0") == "0.0") {
        out.result = GateResult::NoVersion;
        return out;
    }
    out.result = ParseUpdateAddress(out.address).ok ? GateResult::Run : GateResult::NotHttp;
    return out;
}

StartUp vistrel::TakeProgramFolder(const std::filesystem::path& programFolder, const std::filesystem::path& tempFolder,
                                   ProgramFolderLock& lock) {
    const QString folderName = QString::fromStdString(programFolder.string());
    const auto say = [](const QString& text, platform::BoxIcon icon) {
        platform::AskMessageBox(text.toStdString(), platform::BoxButtons::Ok, icon);
    };
    std::string why;
    switch (lock.Take(programFolder, &why)) {
    case ProgramFolderLock::State::Held: break;
    case ProgramFolderLock::State::Busy:
        // The other updater may be half way through an install: nothing here is touched.
        say(LoadLangString(502).arg(folderName), platform::BoxIcon::Information);
        return StartUp::Busy;
    case ProgramFolderLock::State::CannotOpen:
    case ProgramFolderLock::State::NotTaken:
        say(LoadLangString(503).arg(folderName, QString::fromStdString(why)), platform::BoxIcon::Error);
        return StartUp::NoFolder;
    case ProgramFolderLock::State::CannotLock:
        say(LoadLangString(504).arg(folderName, QString::fromStdString(why)), platform::BoxIcon::Error);
        return StartUp::NoFolder;
    }
    // Needs the lock taken above: without it this could undo an install another updater is still
    // making. The result is shown only after the leftovers are gone, so they are removed whatever
    // the repair reports.
    const RepairResult repair = RepairInterruptedInstall(programFolder);
    // A killed run's description copy and downloads are stale now that this updater holds the folder.
    if (!tempFolder.empty()) RemovePrivateLeftovers(tempFolder);
    switch (repair.done) {
    case RepairResult::Done::Nothing: return StartUp::Go;
    case RepairResult::Done::RolledBack: say(LoadLangString(500), platform::BoxIcon::Information); return StartUp::Go;
    case RepairResult::Done::Finished: say(LoadLangString(501), platform::BoxIcon::Information); return StartUp::Go;
    case RepairResult::Done::Refused:
        say(LoadLangString(505).arg(QString::fromStdString(repair.what)), platform::BoxIcon::Error);
        return StartUp::Refused;
    case RepairResult::Done::Failed: break;
    }
    say(LoadLangString(506).arg(QString::fromStdString(repair.what)), platform::BoxIcon::Error);
    return StartUp::RepairFailed;
}

// Returns 1 when the folder cannot be taken or repaired or the request cannot be cleared, and 0
// otherwise. The code the wizard hands to run.End (1 for Finish, 2 for Cancel) does not become the
// exit code.
int CUpdateApp::InitInstance() {
    platform::SetDefaultBoxCaption("VistrelUpdate");
    // An end signal from here on ends the run: it is noted (the repair, which runs on this thread,
    // finishes first and the run ends after it), boxes on screen close, and the wizard, once it
    // exists, ends as its Cancel does.
    struct Ending {
        std::mutex lock;
        bool requested = false;
        platform::WindowHandle wizard;
        bool Requested() {
            std::lock_guard guard(lock);
            return requested;
        }
    } ending;
    platform::EndSignalWatch endSignals([&ending](int) {
        platform::WindowHandle wizard;
        {
            std::lock_guard guard(ending.lock);
            ending.requested = true;
            // The handle is copied under the lock and used after its release, so nothing is posted
            // with the mutex held.
            wizard = ending.wizard;
        }
        if (wizard) wizard.Post(CUpdateDlg::kEndRequest);
        platform::EndAllBoxes();
    });
    // Destroyed before the watch: a signal after the run is held until the process has ended.
    struct HoldAtTheEnd {
        ~HoldAtTheEnd() { platform::HoldEndSignals(); }
    } holdAtTheEnd;

    platform::SingleInstance instance("VistrelUpdate");
    if (instance.Claim() == platform::SingleInstance::Role::Second) return 0;

    const std::string folder = platform::ProgramFolder();
    // Only the updater that holds the program folder repairs or installs anything, until it ends.
    ProgramFolderLock lock;
    const StartUp start = TakeProgramFolder(folder, platform::PrivateTempFolder(), lock);
    if (start != StartUp::Go) return start == StartUp::Busy ? 0 : 1;
    if (ending.Requested()) return 0;
    const GateOutcome gate = IsUpdateRequested(folder);
    if (gate.result == GateResult::SettingsFailed) {
        platform::AskMessageBox("The update request in config.ini cannot be cleared: " + gate.detail,
                                platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return 1;
    }
    if (gate.result != GateResult::Run) return 0;

    // Declared before dlg, whose callback holds a reference to it, so it outlives the wizard.
    platform::ModalRun run;
    WizardSettings settings;
    settings.appKey = gate.appKey;
    settings.descriptionUrl = gate.address;
    settings.programFolder = folder;
    auto dlg = std::make_unique<CUpdateDlg>(settings, [&run](int code) { run.End(code); });
    {
        // Testing the flag and publishing the handle under one lock leaves no gap: a signal before
        // this block is seen here, and one after it finds the handle and posts kEndRequest.
        std::lock_guard guard(ending.lock);
        if (ending.requested) return 0;
        ending.wizard = dlg->Handle();
    }
    instance.SetRestoreHandler([w = dlg.get()] {
        w->showNormal();
        w->raise();
        w->activateWindow();
    });
    dlg->show();
    run.Run();
    {
        std::lock_guard guard(ending.lock);
        // Withdrawn before the wizard is destroyed, so a signal from now on finds an empty handle
        // and posts nothing.
        ending.wizard = {};
    }
    dlg.reset();
    return 0;
}
