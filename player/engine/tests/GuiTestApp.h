#pragma once
// One Qt GUI application object for the tests that draw text or read images (offscreen
// platform under the test scripts).
#include <QGuiApplication>

inline void EnsureGuiApp() {
    if (QGuiApplication::instance()) return;
    static int argc = 1;
    static char name[] = "engine_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}
