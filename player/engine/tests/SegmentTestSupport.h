#pragma once
// Shared by the segment index and time seeker tests: rings written by the fixture writer, a
// recordings view that keeps what it was told, and the segments a ring must be cut into.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ISegmentListView.h"
#include "RecSegment.h"
#include "rec/RecRing.h"
#include "recfixture/RecFixture.h"
#include "testsupport/TempDir.h"

namespace segtest {

// Fixes the local time zone for the test (no daylight saving in these zones).
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

struct Row {
    int image = -1;
    SegmentRowTexts texts;
    bool operator==(const Row&) const = default;
};
struct Mark {
    std::int32_t start = 0, end = 0;
    bool operator==(const Mark&) const = default;
};

// A recordings list that keeps its rows and marks, as the main dialog would show them.
class RecordingView : public ISegmentListView {
public:
    int GetSegmentRowCount() override {
        std::lock_guard lock(m_lock);
        NoteThread();
        return static_cast<int>(m_rows.size());
    }
    void AddSegmentRow(int image, const SegmentRowTexts& texts) override {
        int added = 0;
        {
            std::lock_guard lock(m_lock);
            NoteThread();
            m_rows.push_back(Row{image, texts});
            added = ++m_rowsAdded;
        }
        if (onRowAdded) onRowAdded(added);
    }
    // Called after each added row with the number of rows added so far (set before a scan).
    std::function<void(int)> onRowAdded;
    void ClearSegmentRows() override {
        std::lock_guard lock(m_lock);
        NoteThread();
        m_rows.clear();
        ++m_clears;
    }
    void MarkRecordedSpan(std::int32_t start, std::int32_t end) override {
        std::lock_guard lock(m_lock);
        NoteThread();
        m_marks.push_back(Mark{start, end});
    }

    std::vector<Row> Rows() const {
        std::lock_guard lock(m_lock);
        return m_rows;
    }
    std::vector<Mark> Marks() const {
        std::lock_guard lock(m_lock);
        return m_marks;
    }
    int RowsAdded() const {
        std::lock_guard lock(m_lock);
        return m_rowsAdded;
    }
    int Clears() const {
        std::lock_guard lock(m_lock);
        return m_clears;
    }
    // Calls made on a thread other than the one given to RequireThread.
    int CallsOffThread() const {
        std::lock_guard lock(m_lock);
        return m_offThread;
    }
    void RequireThread(std::thread::id id) {
        std::lock_guard lock(m_lock);
        m_required = id;
    }

private:
    void NoteThread() {
        if (m_required != std::thread::id() && std::this_thread::get_id() != m_required) ++m_offThread;
    }

    mutable std::mutex m_lock;
    std::vector<Row> m_rows;
    std::vector<Mark> m_marks;
    int m_rowsAdded = 0;
    int m_clears = 0;
    int m_offThread = 0;
    std::thread::id m_required;
};

// Progress percents in the order posted.
class ProgressLog {
public:
    void Post(int percent) {
        std::lock_guard lock(m_lock);
        m_percents.push_back(percent);
    }
    std::vector<int> Percents() const {
        std::lock_guard lock(m_lock);
        return m_percents;
    }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_percents;
};

// A ring on disk with what the fixture writer says a correct reader finds, and the ring as
// the player opens it.
struct TestRing {
    testsupport::TempDir folder{"vistrel-seg"};
    recfixture::RecFixtureResult fixture;
    RecRingInfo info;

    bool Write(recfixture::RecFixtureSpec spec) {
        spec.folder = folder.Path();
        // The index reads headers only; a short byte pattern stands in for the video stream.
        if (spec.video.empty()) spec.video.assign(512, 0x5A);
        fixture = recfixture::WriteRecRing(spec);
        if (!fixture.ok) {
            ADD_FAILURE() << fixture.error;
            return false;
        }
        RecRing ring;
        if (!ring.OpenRecRing(fixture.paths.front())) {
            ADD_FAILURE() << ring.LastError();
            return false;
        }
        info = ring.Info();
        EXPECT_EQ(info, fixture.expected);
        return true;
    }

    const recfixture::BlockTruth& Truth(std::int32_t listIndex, std::int32_t block) const {
        for (std::size_t f = 0; f < fixture.listIndex.size(); ++f)
            if (fixture.listIndex[f] == listIndex) return fixture.blocks[f][static_cast<std::size_t>(block)];
        static const recfixture::BlockTruth none;
        ADD_FAILURE() << "no ring file with list index " << listIndex;
        return none;
    }

    std::string EventIndPath() const { return folder.Path() + "/EVENTIND"; }
};

// The segments the ring holds: the whole range first, then one segment from the range start
// (or an event start) to the block before the next event start (or the range end). Valid
// when no event run begins in the same second as the segment before it.
inline std::vector<RecSegment> ExpectedSegments(const TestRing& ring,
                                                const std::vector<std::pair<int, int>>& eventStarts) {
    const RecRingInfo& info = ring.info;
    const auto seg = [&](std::int32_t sf, std::int32_t sb, std::int32_t ef, std::int32_t eb) {
        const std::int32_t st = ring.Truth(sf, sb).time, et = ring.Truth(ef, eb).time;
        return RecSegment{st, et, et - st + 1, sf, sb, ef, eb};
    };
    std::vector<RecSegment> out;
    const RecRange& r = info.range;
    out.push_back(seg(r.start.file, r.start.block, r.end.file, r.end.block));
    std::int32_t sf = r.start.file, sb = r.start.block;
    for (const auto& [file, block] : eventStarts) {
        std::int32_t ef = file, eb = block - 1;
        if (eb < 0) {
            ef = ef == 0 ? info.fileCount - 1 : ef - 1;
            eb = info.files[static_cast<std::size_t>(ef)].blockCount - 1;
        }
        out.push_back(seg(sf, sb, ef, eb));
        sf = file;
        sb = block;
    }
    out.push_back(seg(sf, sb, r.end.file, r.end.block));
    return out;
}

inline std::string LocalText(std::int32_t t) {
    const std::time_t v = t;
    std::tm tm{};
    ::localtime_r(&v, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace segtest
