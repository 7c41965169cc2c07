/*
 * Chooses the installed face for a template's font and measures it to get the pixel size of its
 * dialog units.
 */
#include "platform/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace platform {

std::string SubstituteTemplateFace(const std::string& face) {
    if (face == "MS Shell Dlg" || face == "MS Shell Dlg 2" || face == "Microsoft Sans Serif" || face == "Arial")
        return "Liberation Sans";
    if (face == "\xE5\xAE\x8B\xE4\xBD\x93")  // 宋体
        return "WenQuanYi Zen Hei";
    return face;
}

// Adding 36, half of 72, rounds the pixel size to the nearest whole: 8 points give (768 + 36) / 72
// = 11.
DialogBaseUnits BaseUnitsOf(const std::string& templateFace, int pointSize) {
    QFont font(QString::fromStdString(SubstituteTemplateFace(templateFace)));
    // Points at 96 dpi, whatever the screen says.
    font.setPixelSize((pointSize * 96 + 36) / 72);
    const QFontMetrics metrics(font);
    int total = 0;
    for (char c = 'A'; c <= 'Z'; ++c) total += metrics.horizontalAdvance(QChar(c));
    for (char c = 'a'; c <= 'z'; ++c) total += metrics.horizontalAdvance(QChar(c));
    // Half of 52 is added so that the integer division rounds.
    return {(total + 26) / 52, metrics.height()};
}

}  // namespace platform
