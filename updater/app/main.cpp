// VistrelUpdate: started by Vistrel when the user accepted an update. Takes its program folder's
// lock and repairs an install that was cut off (CUpdateApp), then runs only when the start-up gate
// agrees (single instance, connected, UpdateRun "YES" in config.ini beside it, a version
// installed, an http address), then shows the wizard.
//
// Test switches (documented in the README): VISTREL_TEST_UPDATE_ADDRESS replaces the update
// address, but only with an http one on the loopback range (127.0.0.0/8); VISTREL_TEST_CONNECTED=1 reports a
// connection; VISTREL_TEST_BOXES=print answers every box at once as if it were closed and writes
// its caption and text to the error output. None of them can change the key packages must be
// signed with.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/CUpdateApp.h"
#include "platform/EndSignals.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "updatecommon/UpdateRecord.h"

int main(int argc, char** argv) {
    // An end signal while the updater starts waits for its way out (CUpdateApp) rather than
    // killing it: the threads Qt starts keep the signals held back.
    platform::HoldEndSignals();
    QApplication app(argc, argv);
    std::unique_ptr<platform::FakeNetworkState> testNetwork;
    std::unique_ptr<platform::ScopedNetworkState> testNetworkScope;
    if (const char* connected = std::getenv("VISTREL_TEST_CONNECTED"); connected && std::string(connected) == "1") {
        testNetwork = std::make_unique<platform::FakeNetworkState>(true);
        testNetworkScope = std::make_unique<platform::ScopedNetworkState>(*testNetwork);
    }
    if (const char* boxes = std::getenv("VISTREL_TEST_BOXES"); boxes && std::string(boxes) == "print") {
        platform::SetBoxAnswerer([](const platform::BoxRequest& box) {
            std::fprintf(stderr, "box %s: %s\n", box.caption.c_str(), box.text.c_str());
            return platform::CautiousBoxAnswer(box.buttons);
        });
    }
    std::string record = vistrel::UpdaterRecord();
    if (const char* address = std::getenv("VISTREL_TEST_UPDATE_ADDRESS")) {
        if (vistrel::IsLoopbackTestAddress(address))
            record = std::string(vistrel::kUpdateProductKey) + " 1.0 " + address;
    }
    CUpdateApp theApp(record);
    return theApp.InitInstance();
}
