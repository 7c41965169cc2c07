// Dialog units to pixels through the substituted template font.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

#include "platform/DialogUnits.h"

namespace {

TEST(DialogUnits, TemplateFacesAreSubstituted) {
    EXPECT_EQ(platform::SubstituteTemplateFace("MS Shell Dlg"), "Liberation Sans");
    EXPECT_EQ(platform::SubstituteTemplateFace("Microsoft Sans Serif"), "Liberation Sans");
    EXPECT_EQ(platform::SubstituteTemplateFace("\xE5\xAE\x8B\xE4\xBD\x93"), "WenQuanYi Zen Hei");
    EXPECT_EQ(platform::SubstituteTemplateFace("Tahoma"), "Tahoma");
}

TEST(DialogUnits, ConvertByTheTemplateFontsAverageWidthAndHeight) {
    QFont face(QStringLiteral("Liberation Sans"));
    ASSERT_EQ(QFontInfo(face).family(), QStringLiteral("Liberation Sans")) << "the project installs the face";
    const platform::DialogBaseUnits base8 = platform::BaseUnitsOf("MS Shell Dlg", 8);
    const platform::DialogBaseUnits base9 = platform::BaseUnitsOf("MS Shell Dlg", 9);
    // Liberation Sans is metric-compatible with the system's face: 8 points gives base units
    // close to the familiar 6 x 13 at 96 dpi.
    EXPECT_GE(base8.charWidth, 5);
    EXPECT_LE(base8.charWidth, 7);
    EXPECT_GE(base8.charHeight, 12);
    EXPECT_LE(base8.charHeight, 14);
    EXPECT_GE(base9.charHeight, base8.charHeight);
    EXPECT_EQ(platform::DialogUnitsToPixelsX(186, base8), 186 * base8.charWidth / 4);
    EXPECT_EQ(platform::DialogUnitsToPixelsY(90, base8), 90 * base8.charHeight / 8);
}

}  // namespace
