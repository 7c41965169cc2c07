// A small program for the single-instance test: the first start prints
// "first" and waits, hidden, until a later start asks it to come forward;
// it then shows its window, prints "restored" and ends. A later start prints
// "second" and ends at once. Its argument after the name is the pid of the
// test that started it: the probe ends with that test, however the test
// ends, so that a failed test leaves no probe holding its output open.

#include <QApplication>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != static_cast<pid_t>(std::atol(argv[2])))
            return 4;  // the test ended before the signal was arranged
    }
    QApplication app(argc, argv);
    const std::string name = argc > 1 ? argv[1] : "probe";
    platform::SingleInstance instance(name);
    std::string error;
    if (instance.Claim(&error) == platform::SingleInstance::Role::Second) {
        std::printf("second%s%s\n", error.empty() ? "" : " ", error.c_str());
        return 0;
    }
    if (!error.empty()) {
        std::printf("error %s\n", error.c_str());
        return 2;
    }
    QWidget window;
    window.setWindowTitle("probe");
    instance.SetRestoreHandler([&] {
        window.showNormal();
        window.raise();
        window.activateWindow();
        std::printf("restored visible=%d\n", window.isVisible() ? 1 : 0);
        std::fflush(stdout);
        app.quit();
    });
    std::printf("first\n");
    std::fflush(stdout);
    return app.exec();
}
