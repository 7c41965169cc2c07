// Canvases as Qt images, and the comparison with a reference picture that was
// looked at once and then kept in tests/data.
#pragma once

#include <gtest/gtest.h>
#include <QImage>

#include <string>

#include "MapTestSupport.h"

namespace maptest {

inline QImage ToQImage(const TCanvas& c) {
    QImage image(c.width, c.height, QImage::Format_RGB32);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const TColor v = PixelOf(c, x, y);
            image.setPixel(x, y, qRgb(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)));
        }
    return image;
}

// Writes this run's picture into the build folder and compares it exactly with
// mapviewer/tests/data/<name>.
inline void ExpectMatchesReference(const TCanvas& canvas, const std::string& name) {
    const QImage drawn = ToQImage(canvas);
    const std::string written = std::string(VISTREL_BINARY_DIR "/") + name;
    drawn.save(QString::fromStdString(written), "PNG");
    QImage reference;
    ASSERT_TRUE(reference.load(QString::fromStdString(std::string(VISTREL_SOURCE_DIR "/mapviewer/tests/data/") + name)))
        << "no reference picture; this run's picture is " << written;
    EXPECT_EQ(reference.convertToFormat(QImage::Format_RGB32), drawn)
        << "differs from the reference; this run's picture is " << written;
}

}  // namespace maptest
