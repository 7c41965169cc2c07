// Map folders for the map database and rendering tests: the sample map written
// into a test folder, fonts made once per run from GNU Unifont, heap accounting.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "MapTestSupport.h"
#include "mapfolder/MapCorpus.h"
#include "mapfolder/MapWriter.h"
#include "mapfolder/Unifont.h"
#include "testsupport/HeapInUse.h"

namespace maptest {

inline mapfolder::MapDescription TinyMap() {
    mapfolder::MapDescription map;
    std::string error;
    EXPECT_TRUE(mapfolder::ParseMapDescription(mapfolder::TinyMapText(), &map, &error)) << error;
    return map;
}

// Bytes the program holds on the heap right now (its own allocations, not the C library's caches).
inline size_t HeapInUse() { return testsupport::HeapInUse(); }

// Collects diagnostics into a fixed buffer, so that heap accounting around the
// code under test sees only that code's memory.
class FixedDebugCapture {
public:
    FixedDebugCapture() { SetDebugSink(&FixedDebugCapture::Sink, this); }
    ~FixedDebugCapture() { SetDebugSink(nullptr, nullptr); }
    const char* text() const { return text_; }

private:
    static void Sink(const char* text, void* self) {
        auto* me = static_cast<FixedDebugCapture*>(self);
        const size_t room = sizeof me->text_ - 1 - me->used_;
        const size_t n = std::min(room, std::strlen(text));
        std::memcpy(me->text_ + me->used_, text, n);
        me->used_ += n;
        me->text_[me->used_] = 0;
    }
    char text_[8192] = "";
    size_t used_ = 0;
};

struct FontFiles {
    mapfolder::Bytes ascii12, ascii14, ascii15, big5_12, big5_14, big5_15;
};

// The road-name fonts, made once: Latin and Big5 in the three sizes.
inline const FontFiles& RoadNameFonts() {
    static const FontFiles fonts = [] {
        FontFiles f;
        mapfolder::Unifont unifont;
        std::string error;
        if (!unifont.Load(mapfolder::kUnifontHex, &error)) ADD_FAILURE() << error;
        mapfolder::FontSpec big5;
        f.ascii12 = mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, 12));
        f.ascii14 = mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, 14));
        f.ascii15 = mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, 15));
        if (!mapfolder::MakeBig5Font(unifont, 12, &big5, &error)) ADD_FAILURE() << error;
        f.big5_12 = mapfolder::EncodeFont(big5);
        if (!mapfolder::MakeBig5Font(unifont, 14, &big5, &error)) ADD_FAILURE() << error;
        f.big5_14 = mapfolder::EncodeFont(big5);
        if (!mapfolder::MakeBig5Font(unifont, 15, &big5, &error)) ADD_FAILURE() << error;
        f.big5_15 = mapfolder::EncodeFont(big5);
        return f;
    }();
    return fonts;
}

// Writes the road-name fonts into a map folder under the viewer's names.
inline void PutRoadNameFonts(const std::string& dir) {
    const FontFiles& f = RoadNameFonts();
    const std::pair<const char*, const mapfolder::Bytes*> files[] = {
        {"MingTi12.0", &f.ascii12}, {"MingTi12.1", &f.big5_12}, {"MingTi14.0", &f.ascii14},
        {"MingTi14.1", &f.big5_14}, {"MingTi15.0", &f.ascii15}, {"MingTi15.1", &f.big5_15}};
    for (const auto& [name, bytes] : files) {
        std::string error;
        EXPECT_TRUE(mapfolder::WriteFile(dir, name, *bytes, &error)) << error;
    }
}

}  // namespace maptest
