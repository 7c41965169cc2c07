// Shared helpers of the map viewer tests: a temporary map folder, a captured
// debug output and pixel masks of canvases.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Canvas.h"
#include "FileProcess.h"
#include "mapfolder/MapFolder.h"
#include "testsupport/TempDir.h"

namespace maptest {

// Collects every diagnostic line while alive.
class DebugCapture {
public:
    DebugCapture() { SetDebugSink(&DebugCapture::Sink, this); }
    ~DebugCapture() { SetDebugSink(nullptr, nullptr); }
    const std::string& text() const { return text_; }
    bool Contains(const std::string& s) const { return text_.find(s) != std::string::npos; }

private:
    static void Sink(const char* text, void* self) { static_cast<DebugCapture*>(self)->text_ += text; }
    std::string text_;
};

// A fresh map folder with the file system initialised on it.
class MapFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.Path();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(InitFileSystem(dir_.c_str()), 1);
    }
    void TearDown() override { CloseFileSystem(); }
    void Put(const std::string& name, const mapfolder::Bytes& bytes) {
        std::string error;
        ASSERT_TRUE(mapfolder::WriteFile(dir_, name, bytes, &error)) << error;
    }
    mapfolder::Bytes Get(const std::string& name) {
        mapfolder::Bytes bytes;
        std::string error;
        EXPECT_TRUE(mapfolder::ReadFile(dir_ + "/" + name, &bytes, &error)) << error;
        return bytes;
    }
    testsupport::TempDir temp_{"mapvane"};
    std::string dir_;
};

inline TColor PixelOf(const TCanvas& c, int x, int y) {
    const uint8_t* p = c.pData + y * c.stride + x * 3;
    return TColor(p[2]) | TColor(p[1]) << 8 | TColor(p[0]) << 16;
}

// One character per pixel: the legend's character for a known colour, '?' for any
// other, '.' for the background.
inline std::vector<std::string> Mask(const TCanvas& c, TColor background, const std::map<TColor, char>& legend) {
    std::vector<std::string> rows;
    for (int y = 0; y < c.height; ++y) {
        std::string row;
        for (int x = 0; x < c.width; ++x) {
            const TColor v = PixelOf(c, x, y);
            if (v == background) {
                row += '.';
            } else {
                auto it = legend.find(v);
                row += it == legend.end() ? '?' : it->second;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// A canvas of the given size filled with one colour; destroyed with the holder.
struct OwnedCanvas {
    TCanvas canvas{};
    OwnedCanvas(int w, int h, TColor fill) {
        g_CreateCanvas(&canvas, w, h);
        g_FillRect(&canvas, 0, 0, w - 1, h - 1, fill);
    }
    ~OwnedCanvas() { g_DestroyCanvas(&canvas); }
    OwnedCanvas(const OwnedCanvas&) = delete;
    OwnedCanvas& operator=(const OwnedCanvas&) = delete;
    TCanvas* operator->() { return &canvas; }
    TCanvas* get() { return &canvas; }
};

inline std::string Joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += r + "\n";
    return s;
}

}  // namespace maptest
