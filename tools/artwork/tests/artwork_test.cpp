#include "testsupport/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Share of pixels (per mille) that differ by more than a little in some channel; font
// rasterising may move a few edge pixels between systems, a changed drawing moves many.
int DifferingPerMille(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8)
                ++differing;
        }
    return static_cast<int>(differing * 1000 / (static_cast<long>(x.width()) * x.height()));
}

// Every PNG file of the checked-in folder is in the drawn one and looks the same, and
// nothing else was drawn.
void ExpectSamePictures(const QString& checkedInPath, const QString& drawnPath) {
    const QDir checkedIn(checkedInPath), drawnDir(drawnPath);
    const QStringList files = checkedIn.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    const QStringList drawn = drawnDir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    EXPECT_EQ(files, drawn);
    for (const QString& name : files) {
        const QImage kept(checkedIn.filePath(name));
        const QImage fresh(drawnDir.filePath(name));
        ASSERT_FALSE(fresh.isNull()) << name.toStdString();
        ASSERT_EQ(kept.size(), fresh.size()) << name.toStdString();
        EXPECT_LE(DifferingPerMille(kept, fresh), 5) << name.toStdString();
    }
}

// The pictures compiled into the player and into the map viewer library are what the
// generator draws today: a changed drawing must be followed by regenerating the
// checked-in files. The run also leaves the sheet of all pictures in the build folder
// for a person to look at.
TEST(Artwork, CheckedInPicturesMatchTheGenerator) {
    testsupport::TempDir temp("vistrel-artwork");
    ASSERT_FALSE(temp.Path().empty());
    const QString outPath = QString::fromStdString(temp.Path() + "/player");
    const QString mapvanePath = QString::fromStdString(temp.Path() + "/mapvane");
    const QString sheet = QStringLiteral(VISTREL_BINARY_DIR "/artwork-sheet.png");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VISTREL_ARTWORK_TOOL),
               {outPath, QStringLiteral("--sheet"), sheet, QStringLiteral("--mapvane"), mapvanePath});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(sheet));

    ExpectSamePictures(QStringLiteral(VISTREL_SOURCE_DIR "/player/res/bitmaps"), outPath);
    ExpectSamePictures(QStringLiteral(VISTREL_SOURCE_DIR "/mapviewer/res"), mapvanePath);
}

}  // namespace
