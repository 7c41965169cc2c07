// The real message boxes: a modal QMessageBox on the user-interface thread.
// Linking this part installs them before main() runs; the core's
// AskMessageBox brings every question here through the call gate.

#include <optional>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/MessageBox.h"

namespace {

std::optional<platform::BoxAnswer> ShowWidgetBox(const platform::BoxRequest& request, void** shownBox) {
    using platform::BoxAnswer;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.icon) {
    case platform::BoxIcon::Information: icon = QMessageBox::Information; break;
    case platform::BoxIcon::Warning: icon = QMessageBox::Warning; break;
    case platform::BoxIcon::Error: icon = QMessageBox::Critical; break;
    case platform::BoxIcon::None: break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (request.buttons == platform::BoxButtons::OkCancel)
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
    else if (request.buttons == platform::BoxButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;

    QMessageBox box(icon, QString::fromStdString(request.caption), QString::fromStdString(request.text), buttons);
    box.setWindowModality(Qt::ApplicationModal);
    *shownBox = static_cast<QObject*>(&box);
    const int result = box.exec();
    *shownBox = nullptr;
    switch (result) {
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    default: return platform::CautiousBoxAnswer(request.buttons);
    }
}

const bool g_installed = [] {
    platform::SetBoxPresenter(&ShowWidgetBox);
    return true;
}();

}  // namespace

// Named on the link line of every program that links this part (see its
// CMakeLists.txt), so that the linker takes this file from the archive.
extern "C" const bool* const vistrel_platform_widget_boxes = &g_installed;
