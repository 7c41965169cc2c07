#include "CMainApp.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <QGuiApplication>
#include <QSessionManager>

#include "CMainDlg.h"
#include "platform/CallGate.h"
#include "platform/EndSignals.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "platform/SingleInstance.h"
#include "platform/SystemVolumeService.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"

namespace {

// VISTREL_TEST_VOLUMES=none, for the tests of the real program: it lists no volume and hears of
// no arrival, so a card another program mounts during the run is never played; a path it is
// given is looked up and measured as always.
class VolumesOfPathsOnly : public platform::SystemVolumeService {
public:
    std::vector<platform::VolumeInfo> ListVolumes() override { return {}; }
    std::unique_ptr<platform::VolumeWatch> WatchArrivals(platform::VolumeArrivalHandler) override {
        return std::make_unique<platform::VolumeWatch>();
    }
};

std::string RecordFromEnvironment() {
    // Only an address on this machine: the switch cannot send the program to another server.
    const char* address = std::getenv("VISTREL_TEST_UPDATE_ADDRESS");
    if (!address || !vistrel::IsLoopbackTestAddress(address)) return BuiltInUpdateRecord();
    std::vector<std::string> parts = SplitUpdateRecord(BuiltInUpdateRecord());
    return parts.size() >= 2 ? parts[0] + " " + parts[1] + " " + address : BuiltInUpdateRecord();
}

}  // namespace

CMainApp::CMainApp() : m_strUpdateRecord(RecordFromEnvironment()) {}

void CMainApp::BuildUpdateArguments(std::vector<std::string>& parts) const {
    parts = SplitUpdateRecord(m_strUpdateRecord);
}

void CMainApp::EndFromOutside() {
    m_bEndRequested = true;
    if (m_pMainDlg) m_pMainDlg->EndProgram();
}

int CMainApp::InitInstance() {
    // A logout, a shutdown, the updater, Ctrl+C or a closed terminal end the program the way
    // Exit does, at whatever moment they come: settings written, playback and exports stopped.
    platform::EndSignalWatch endSignals([this](int) { platform::RunOnUiThread([this] { EndFromOutside(); }); });
    QMetaObject::Connection sessionEnd;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        sessionEnd =
            QObject::connect(gui, &QGuiApplication::commitDataRequest, [this](QSessionManager&) { EndFromOutside(); });
    const int code = RunInstance();
    QObject::disconnect(sessionEnd);
    return code;
}

int CMainApp::RunInstance() {
    platform::SingleInstance instance("Vistrel");
    std::string guardError;
    if (instance.Claim(&guardError) == platform::SingleInstance::Role::Second) {
        m_outcome = Outcome::SecondInstance;
        return 0;
    }

    const vistrel::ProfileStatus loaded = m_strAppDir.empty() ? theSettings.Init() : theSettings.Init(m_strAppDir);
    if (!loaded)
        platform::AskMessageBox(LoadLangString(446).arg(QString::fromStdString(loaded.what)).toStdString(),
                                platform::BoxButtons::Ok, platform::BoxIcon::Warning);

    std::vector<std::string> parts;
    BuildUpdateArguments(parts);
    if (parts.size() < 3) {
        m_outcome = Outcome::RecordRefused;
        return 1;
    }
    m_strAppKey = parts[0];
    m_strVersion = parts[1];
    const UpdateAddress address = ParseUpdateAddress(parts[2]);
    if (!address.ok) {
        m_outcome = Outcome::RecordRefused;
        return 1;
    }
    m_address = address;
    const ProductionUpdateTarget updateTarget{m_strAppKey, m_strVersion, parts[2], theSettings.m_strAppDir};
    parts.clear();

    std::optional<platform::FakeNetworkState> offline;
    std::optional<platform::ScopedNetworkState> offlineInPlace;
    if (const char* network = std::getenv("VISTREL_TEST_NETWORK"); network && std::string(network) == "offline") {
        offline.emplace(false);
        offlineInPlace.emplace(*offline);
    }

    std::optional<VolumesOfPathsOnly> noVolumes;
    std::optional<platform::ScopedVolumeService> noVolumesInPlace;
    if (const char* volumes = std::getenv("VISTREL_TEST_VOLUMES"); volumes && std::string(volumes) == "none") {
        noVolumes.emplace();
        noVolumesInPlace.emplace(*noVolumes);
    }

    {
        CMainDlg dlg(m_makeServices ? m_makeServices() : ProductionServices(updateTarget));
        instance.SetRestoreHandler([&dlg] { dlg.BringToFront(); });
        dlg.OnInitDialog();
        m_pMainDlg = &dlg;
        if (m_onDialogReady) m_onDialogReady(dlg);
        // An end asked while the program was starting ends the run as soon as it begins.
        if (m_bEndRequested) dlg.EndProgram();
        dlg.DoModal();
        m_outcome = Outcome::DialogRan;
        const vistrel::ProfileStatus saved = theSettings.Save();
        if (!saved)
            platform::AskMessageBox(LoadLangString(447).arg(QString::fromStdString(saved.what)).toStdString(),
                                    platform::BoxButtons::Ok, platform::BoxIcon::Error);
        instance.SetRestoreHandler({});
        m_pMainDlg = nullptr;
    }
    return 0;
}
