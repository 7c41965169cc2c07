// A program that uses every service of the platform core and nothing else;
// the build checks that it loads no Qt Widgets and no Qt Gui, so that the
// libraries standing on the core (the engine, settings, card tools) do not
// get them from it. Run, it answers a box without widgets and exits.

#include <QCoreApplication>

#include <cstdio>

#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"
#include "platform/Event.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "platform/ModalRun.h"
#include "platform/SingleInstance.h"
#include "platform/WorkerThread.h"

namespace {

class Window : public platform::MessageWindow {
public:
    ~Window() override { DetachMessages(); }

protected:
    platform::LResult WindowProc(platform::MessageId, platform::WParam, platform::LParam) override { return 0; }
};

class Worker : public platform::WorkerThread {
public:
    ~Worker() override { Stop(); }

protected:
    std::uint32_t Run() override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Window window;
    window.Handle().PostCall([] {});
    window.SetTimer(1, 100);
    platform::RunOnUiThread([] {});
    Worker worker;
    worker.Start();
    worker.Stop();
    platform::Event event(platform::Event::ResetMode::Manual, true);
    platform::DispatchingWait(event, 0);
    platform::ModalRun run;
    run.End(0);
    run.Run();
    platform::SingleInstance instance("core-link-probe");
    std::printf("%s %d\n", platform::ProgramFolder().c_str(),
                static_cast<int>(platform::AskMessageBox("no widgets here", platform::BoxButtons::YesNo)));
    return 0;
}
