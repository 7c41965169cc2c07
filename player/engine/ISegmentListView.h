#pragma once
// The recordings list and its calendar marks as the segment index sees them. The main dialog
// implements it; the index calls it on its scan thread, always through the call gate, so an
// implementation only ever runs on the user-interface thread.
#include <array>
#include <cstdint>
#include <string>

// Column texts of one row, in this order: ID, start time, end time, total time, start file,
// start block, end file, end block.
inline constexpr int SEGMENT_COLUMN_COUNT = 8;
using SegmentRowTexts = std::array<std::string, SEGMENT_COLUMN_COUNT>;

// Images of the rows: the whole recorded range, and every segment after it.
inline constexpr int SEGMENT_IMAGE_RANGE = 0;
inline constexpr int SEGMENT_IMAGE_SEGMENT = 1;

class ISegmentListView {
public:
    virtual ~ISegmentListView() = default;
    // Rows now in the list.
    virtual int GetSegmentRowCount() = 0;
    // Appends a row with the image and the eight column texts.
    virtual void AddSegmentRow(int image, const SegmentRowTexts& texts) = 0;
    // Removes every row.
    virtual void ClearSegmentRows() = 0;
    // Marks the span (UTC seconds, both ends included) in the calendar and the time grids.
    virtual void MarkRecordedSpan(std::int32_t start, std::int32_t end) = 0;
};
