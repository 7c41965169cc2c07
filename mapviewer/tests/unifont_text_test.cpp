// Text drawn with the fonts the map-folder writer makes from GNU Unifont, compared
// with a reference picture that was checked by eye once.
#include "ColorTable.h"
#include "MapImage.h"
#include "MapTestSupport.h"
#include "Text.h"
#include "mapfolder/MapWriter.h"
#include "mapfolder/Unifont.h"

namespace {

class UnifontText : public maptest::MapFolderTest {};

// Each font goes through the full route: built from Unifont, encoded, stored in the map folder and
// loaded again by g_CreateText.
TEST_F(UnifontText, MatchesTheReferencePicture) {
    mapfolder::Unifont unifont;
    std::string error;
    ASSERT_TRUE(unifont.Load(mapfolder::kUnifontHex, &error)) << error;
    mapfolder::FontSpec big5;
    ASSERT_TRUE(mapfolder::MakeBig5Font(unifont, 15, &big5, &error)) << error;
    Put("MingTi15.0", mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, 15)));
    Put("MingTi15.1", mapfolder::EncodeFont(big5));
    Put("MingTi12.0", mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, 12)));

    TText text15{}, text12{};
    ASSERT_EQ(g_CreateText(&text15, "MingTi15", 1), 1);
    ASSERT_EQ(g_CreateText(&text12, "MingTi12", 1), 1);  // no MingTi12.1: Latin only
    LoadColorTable();
    maptest::OwnedCanvas c(240, 72, GetMapBkColor());
    std::string road;
    // The source literal is UTF-8 but the drawing code reads Big5 pairs, so the road name is
    // converted first.
    ASSERT_TRUE(mapfolder::Big5FromUtf8("台北市 中山北路 Sec. 2", &road));
    ASSERT_FALSE(road.empty());
    g_SetTextStyle(&text15, 0, GetRdNameColor(), 0, GetRdFrameColor());
    g_DrawText(c.get(), &text15, 4, 4, road.c_str());
    // A style applies to later draws only, so the road name already on the canvas keeps its
    // colours.
    g_SetTextStyle(&text15, TEXT_BOLD, 0x0000C0, 0, 0);
    // The rectangle spans all 240 columns, which centres the line on the canvas.
    g_DrawTextInRect(c.get(), &text15, 0, 24, 239, 44, 0, "Vistrel 25 km/h");
    g_SetTextStyle(&text12, 0, 0x804000, 0, 0);
    // Pure ASCII, so the absent MingTi12.1 is never needed.
    g_DrawText(c.get(), &text12, 4, 52, "gjpqy {Map} 0123456789 @#%&");
    g_DestroyText(&text15);
    g_DestroyText(&text12);

    maptest::ExpectMatchesReference(c.canvas, "unifont_text.png");
}

}  // namespace
