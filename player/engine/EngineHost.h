#pragma once
// How the engine's threads reach the main dialog and the time seeker without knowing them.
#include <cstdint>
#include <string>

#include "platform/MessageWindow.h"

// Message numbers the engine posts to the main dialog's window.
inline constexpr std::uint32_t WM_REC_POSITION = platform::WM_USER + 106;  // wParam block position in the range, lParam total blocks
// Posted once when the reader ends by itself (not when it is stopped): wParam the ReaderEnd
// reason (EngineValues.h), lParam the range position of the last block read.
inline constexpr std::uint32_t WM_REC_PLAYBACK_ENDED = platform::WM_USER + 107;

// The main dialog's window as the engine's threads see it.
class IEngineMessageSink {
public:
    virtual ~IEngineMessageSink() = default;
    // Queues a message for the window; never blocks and never waits for the window.
    virtual void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Posts to a window of the platform layer; posting to a window that is gone does nothing.
class CWindowMessageSink : public IEngineMessageSink {
public:
    explicit CWindowMessageSink(platform::WindowHandle window) : m_window(std::move(window)) {}
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        m_window.Post(message, wParam, lParam);
    }

private:
    platform::WindowHandle m_window;
};

// A pending seek to a ring position, made by the time seeker for the reader to take.
struct RecSeekRequest {
    std::int32_t file = -1;  // ring file index; negative: no request
    std::int32_t block = 0;
};

class IRecSeekRequests {
public:
    virtual ~IRecSeekRequests() = default;
    // The pending request, cleared; a taken request also clears the engine's hold.
    virtual RecSeekRequest TakeSeekRequest() = 0;
};
