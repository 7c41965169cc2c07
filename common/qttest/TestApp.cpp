/*
 * Runs widgets on Qt's offscreen platform and drives them with made-up input. The single
 * QApplication is built on the first call of TestApp, which has to come before a test creates a
 * widget. Input goes through QApplication::sendEvent, so the widget's handlers have run by the
 * time a helper returns.
 */
#include "qttest/TestApp.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

namespace qttest {

QApplication& TestApp() {
    static QApplication* app = [] {
        const QString config = QDir::temp().filePath(
            QStringLiteral("vistrel-controls-screen-%1.json").arg(QCoreApplication::applicationPid()));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(R"({"screens":[{"name":"test","x":0,"y":0,"width":1600,"height":1200,)"
                       R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
            file.close();
        }
        // The platform plugin is picked and started inside the QApplication constructor, so the
        // variable must be set and the file written before it.
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
        // QApplication refers to argc and argv for its whole life, so they are static and outlive
        // this lambda.
        static int argc = 1;
        static char name[] = "controls_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QFile::remove(config);
        return a;
    }();
    return *app;
}

QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

void ShowAndWait(QWidget& widget) {
    widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
}

void SendMouseGlobal(QWidget& widget, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
                     Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers) {
    const QPoint global = widget.mapToGlobal(local);
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global), button, buttons, modifiers);
    QApplication::sendEvent(&widget, &event);
}

void Click(QWidget& widget, QPoint local) {
    // The last argument is the button state after the event: left is down after the press, nothing
    // after the release.
    SendMouse(widget, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

void SendKey(QWidget& widget, QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(&widget, &event);
}

}  // namespace qttest
