#pragma once
// Waiting on the event loop in window tests: the pump runs Qt's events on the calling (user-
// interface) thread until a condition holds.

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace qttest {

// Runs the event loop until the condition holds; the caller's watchdog ends
// a wait that never comes true.
template <typename Condition>
void PumpUntil(Condition condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qttest
