#include "CUpdateApp.h"

#include <filesystem>
#include <memory>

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
#include "updatecommon/UpdateRecord.h"

std::string vistrel::UpdaterRecord() { return std::string(kUpdateProductKey) + " 1.0 " + kUpdateDescriptionAddress; }

using namespace vistrel;

GateOutcome CUpdateApp::IsUpdateRequested(const std::string& programFolder) const {
    GateOutcome out;
    const std::vector<std::string> parts = SplitUpdateRecord(m_strUpdateRecord);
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

int CUpdateApp::InitInstance() {
    platform::SetDefaultBoxCaption("VistrelUpdate");
    platform::SingleInstance instance("VistrelUpdate");
    if (instance.Claim() == platform::SingleInstance::Role::Second) return 0;

    const std::string folder = platform::ProgramFolder();
    // An install cut off by a crash or a power cut is finished or undone before anything else
    // looks at the folder; only the one running updater may do it.
    const RepairResult repair = RepairInterruptedInstall(folder);
    if (!repair.ok)
        platform::AskMessageBox("The last update was cut off and cannot be completed: " + repair.what,
                                platform::BoxButtons::Ok, platform::BoxIcon::Error);
    const GateOutcome gate = IsUpdateRequested(folder);
    if (gate.result == GateResult::SettingsFailed) {
        platform::AskMessageBox("The update request in config.ini cannot be cleared: " + gate.detail,
                                platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return 1;
    }
    if (gate.result != GateResult::Run) return 0;

    platform::ModalRun run;
    WizardSettings settings;
    settings.appKey = gate.appKey;
    settings.descriptionUrl = gate.address;
    settings.programFolder = folder;
    auto dlg = std::make_unique<CUpdateDlg>(settings, [&run](int code) { run.End(code); });
    instance.SetRestoreHandler([w = dlg.get()] {
        w->showNormal();
        w->raise();
        w->activateWindow();
    });
    {
        // A signal ends the run as Cancel does: a download stops, an install is finished first.
        platform::EndSignalWatch endSignals([handle = dlg->Handle()](int) { handle.Post(CUpdateDlg::kEndRequest); });
        dlg->show();
        run.Run();
    }
    dlg.reset();
    return 0;
}
