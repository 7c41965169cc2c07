// VistrelUpdate: started by Vistrel when the user accepted an update. Runs only when the start-up
// gate agrees (single instance, connected, UpdateRun "YES" in config.ini beside it, a version
// installed, an http address), then shows the wizard.
//
// Test switches (documented in the README): VISTREL_TEST_UPDATE_ADDRESS replaces the update
// address, but only with one on 127.0.0.1; VISTREL_TEST_CONNECTED=1 reports a connection. Neither
// can change the key packages must be signed with.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/UpdateWizard.h"
#include "lib/UpdaterGate.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/ModalRun.h"
#include "platform/NetworkState.h"
#include "platform/SingleInstance.h"
#include "updatecommon/UpdateRecord.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::SetDefaultBoxCaption("VistrelUpdate");
    platform::SingleInstance instance("VistrelUpdate");
    if (instance.Claim() == platform::SingleInstance::Role::Second) return 0;

    std::unique_ptr<platform::FakeNetworkState> testNetwork;
    std::unique_ptr<platform::ScopedNetworkState> testNetworkScope;
    if (const char* connected = std::getenv("VISTREL_TEST_CONNECTED"); connected && std::string(connected) == "1") {
        testNetwork = std::make_unique<platform::FakeNetworkState>(true);
        testNetworkScope = std::make_unique<platform::ScopedNetworkState>(*testNetwork);
    }
    std::string record = vistrel::UpdaterRecord();
    if (const char* address = std::getenv("VISTREL_TEST_UPDATE_ADDRESS")) {
        const vistrel::UpdateAddress parsed = vistrel::ParseUpdateAddress(address);
        if (parsed.ok && parsed.scheme == "http" && parsed.host == "127.0.0.1")
            record = std::string(vistrel::kUpdateProductKey) + " 1.0 " + address;
    }

    const std::string folder = platform::ProgramFolder();
    const vistrel::GateOutcome gate = vistrel::CheckUpdateGate(folder, record);
    if (gate.result == vistrel::GateResult::SettingsFailed) {
        platform::AskMessageBox("The update request in config.ini cannot be cleared: " + gate.detail,
                                platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return 1;
    }
    if (gate.result != vistrel::GateResult::Run) return 0;

    platform::ModalRun run;
    vistrel::WizardSettings settings;
    settings.appKey = gate.appKey;
    settings.descriptionUrl = gate.address;
    settings.programFolder = folder;
    auto wizard = std::make_unique<vistrel::UpdateWizard>(settings, [&run](int code) { run.End(code); });
    instance.SetRestoreHandler([w = wizard.get()] {
        w->showNormal();
        w->raise();
        w->activateWindow();
    });
    wizard->show();
    run.Run();
    wizard.reset();
    return 0;
}
