#pragma once
// Dialog units to pixels, the way window templates given in dialog units were laid out:
// x = units * average character width / 4, y = units * character height / 8, where the width is
// the mean advance of "A"-"Z" and "a"-"z" and the height the line height of the template's font
// at 96 dpi. Template face names are substituted: "MS Shell Dlg" and "Microsoft Sans Serif" by
// Liberation Sans, "宋体" by the CJK face. User-interface thread (it measures with Qt's fonts).
// No Qt in this header.
#include <string>

namespace platform {

struct DialogBaseUnits {
    int charWidth = 0;   // mean advance of the 52 letters, rounded
    int charHeight = 0;  // line height
};

// The face installed here for a template's face name (unknown names stay as they are).
std::string SubstituteTemplateFace(const std::string& face);
DialogBaseUnits BaseUnitsOf(const std::string& templateFace, int pointSize);
inline int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) { return units * base.charWidth / 4; }
inline int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) { return units * base.charHeight / 8; }

}  // namespace platform
