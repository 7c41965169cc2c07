// Text drawn with the fonts the map-folder writer makes from GNU Unifont, compared
// with a reference picture that was checked by eye once.
#include <QImage>
#include <iconv.h>

#include "ColorTable.h"
#include "MapTestSupport.h"
#include "Text.h"
#include "Unifont.h"

namespace {

std::string ToBig5(const std::string& utf8) {
  iconv_t cd = iconv_open("BIG5", "UTF-8");
  if (cd == iconv_t(-1)) return {};
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - outLeft);
  return out;
}

QImage ToQImage(const TCanvas& c) {
  QImage image(c.width, c.height, QImage::Format_RGB32);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const TColor v = maptest::PixelOf(c, x, y);
      image.setPixel(x, y, qRgb(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)));
    }
  return image;
}

class UnifontText : public maptest::MapFolderTest {};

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
  const std::string road = ToBig5("台北市 中山北路 Sec. 2");
  ASSERT_FALSE(road.empty());
  g_SetTextStyle(&text15, 0, GetRdNameColor(), 0, GetRdFrameColor());
  g_DrawText(c.get(), &text15, 4, 4, road.c_str());
  g_SetTextStyle(&text15, TEXT_BOLD, 0x0000C0, 0, 0);
  g_DrawTextInRect(c.get(), &text15, 0, 24, 239, 44, 0, "Vistrel 25 km/h");
  g_SetTextStyle(&text12, 0, 0x804000, 0, 0);
  g_DrawText(c.get(), &text12, 4, 52, "gjpqy {Map} 0123456789 @#%&");
  g_DestroyText(&text15);
  g_DestroyText(&text12);

  const QImage drawn = ToQImage(c.canvas);
  const QString written = QStringLiteral(VISTREL_BINARY_DIR "/mapvane_unifont_text.png");
  drawn.save(written, "PNG");
  QImage reference;
  ASSERT_TRUE(reference.load(QStringLiteral(VISTREL_SOURCE_DIR "/mapviewer/tests/data/unifont_text.png")))
      << "no reference picture; this run's picture is " << written.toStdString();
  EXPECT_EQ(reference.convertToFormat(QImage::Format_RGB32), drawn)
      << "differs from the reference; this run's picture is " << written.toStdString();
}

}  // namespace
