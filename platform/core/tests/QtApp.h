#pragma once
// The Qt application of the platform's window tests (offscreen platform),
// created once on the main thread, and a pump for waiting on the event loop.

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace platformtest {

// Runs the event loop until the condition holds; the caller's watchdog ends
// a wait that never comes true.
template <typename Condition>
void PumpUntil(Condition condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace platformtest
