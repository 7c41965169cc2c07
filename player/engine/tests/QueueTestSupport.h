#pragma once
// Helpers for tests that drive frame queues from real threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "CVideoFrameQueue.h"

namespace enginetest {

// Fails the process instead of hanging when a wait that should end does not.
inline void WaitFor(const std::function<bool()>& condition, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "gave up waiting for: %s\n", what);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Byte i of the frame with the given id.
inline std::uint8_t PatternByte(std::int32_t id, std::size_t i) {
    return static_cast<std::uint8_t>(static_cast<std::size_t>(id) * 31u + i * 7u);
}

inline bool HasPattern(const std::uint8_t* data, std::size_t length, std::int32_t id) {
    for (std::size_t i = 0; i < length; ++i)
        if (data[i] != PatternByte(id, i)) return false;
    return true;
}

// Writes whole frames into a video queue the way the REC reader does: at the border of each
// new frame the current frame gets the new frame's type and time and is committed; the bytes
// of the new frame follow at the returned frame's scan position.
class VideoQueueWriter {
public:
    explicit VideoQueueWriter(CVideoFrameQueue& queue) : m_queue(queue), m_current(queue.Reset()) {}

    // Starts a frame; false when the commit returned no frame (aborted).
    bool Begin(std::int32_t type, std::int32_t timeStamp = 0) {
        m_current->type = type;
        m_current->timeStamp = timeStamp;
        m_current->length = 0;
        m_current = m_queue.CommitWrite();
        return m_current != nullptr;
    }
    void Fill(std::int32_t size, std::int32_t id) {
        for (std::int32_t i = 0; i < size; ++i) m_current->data[i] = PatternByte(id, static_cast<std::size_t>(i));
        m_current->data += size;
    }
    bool Frame(std::int32_t type, std::int32_t size, std::int32_t id, std::int32_t timeStamp = 0) {
        if (!Begin(type, timeStamp)) return false;
        Fill(size, id);
        return true;
    }
    FrameDesc* Current() const { return m_current; }

private:
    CVideoFrameQueue& m_queue;
    FrameDesc* m_current;
};

}  // namespace enginetest
