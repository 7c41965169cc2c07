#pragma once
// How the engine's threads reach the main dialog and the time seeker without knowing them.
#include <cstdint>
#include <string>

#include "platform/MessageWindow.h"
#include "player/Messages.h"

// The main dialog's window as the engine's threads see it.
class IEngineMessageSink {
public:
    virtual ~IEngineMessageSink() = default;
    // Queues a message for the window; never blocks and never waits for the window.
    virtual void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Posts to a window of the platform layer; posting to a window that is gone does nothing. A
// window that acts on only some of the engine's messages names them with `actsOn`: the others
// are not posted, so that the decoder's messages (two for every picture) do not wake the
// window's thread for nothing.
class CWindowMessageSink : public IEngineMessageSink {
public:
    using MessageFilter = bool (*)(platform::MessageId message);
    explicit CWindowMessageSink(platform::WindowHandle window, MessageFilter actsOn = nullptr)
        : m_window(std::move(window)), m_actsOn(actsOn) {}
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (m_actsOn && !m_actsOn(message)) return;
        m_window.Post(message, wParam, lParam);
    }

private:
    platform::WindowHandle m_window;
    MessageFilter m_actsOn;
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
