#pragma once
// The video mode 0..15 that selects the stream header of VOL_HEADER_TABLE. Written by the
// reader when the picture standard changes and read by the decoder and the display on their
// own threads, so it is a single atomic value.
#include <atomic>
#include <cstdint>

#include "rec/RecBlock.h"

class CVideoMode {
public:
    void Set(std::int32_t mode) { m_mode.store(mode, std::memory_order_relaxed); }
    std::int32_t Get() const { return m_mode.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> m_mode{VIDEO_MODE_PAL_FIELD};
};
