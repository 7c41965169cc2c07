/*
 * Builds fonts sized in tenths of a point, so 140 gives 14.0, from an ordered list of fallback
 * families.
 */
#include "ControlFonts.h"

#include <QStringList>

QFont MakeControlFont(int tenthsOfPoint) {
    QFont font;
    font.setFamilies({QStringLiteral("\u51BC\u6781"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Liberation Sans")});
    font.setPointSizeF(tenthsOfPoint / 10.0);
    return font;
}
