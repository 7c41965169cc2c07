// Vistrel: the program is its main window; everything else lives in the libraries.
#include <QApplication>

#include "main/CMainApp.h"
#include "platform/EndSignals.h"

int main(int argc, char** argv) {
    // A logout or Ctrl+C while the program starts waits for its way out (CMainApp) rather than
    // killing it: the threads Qt starts keep the signals held back.
    platform::HoldEndSignals();
    QApplication app(argc, argv);
    // The program lives on in the notification area when its window is hidden or closed; only
    // the main dialog's modal run ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    CMainApp theApp;
    return theApp.InitInstance();
}
