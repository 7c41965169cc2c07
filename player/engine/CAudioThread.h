#pragma once
// The thread that keeps the recording's sound going: it starts the output and has it fill one
// block for every block the device has played. A burst of played blocks that wakes the thread
// once is made up in full.
//
// No capture device is opened: nothing captured would ever be read, and on a desktop opening
// one turns the microphone on, while a PC without one would play nothing at all. Without an
// output buffer the thread ends at once and the recording plays without sound.
#include <cstdint>

#include "CWorkerThread.h"
#include "platform/Event.h"

class CAudioOutput;

class CAudioThread : public CWorkerThread {
public:
    explicit CAudioThread(CAudioOutput* output);
    ~CAudioThread() override;

    // Stops an earlier run first.
    bool Start() override;
    // Ends the wait at once and waits for the thread.
    void Stop() override;

    // Set by the output for every block played.
    platform::Event& NotifyEvent() { return m_hNotifyEvent; }

protected:
    std::uint32_t Run() override;

private:
    platform::Event m_hNotifyEvent{platform::Event::ResetMode::Automatic, false};
    CAudioOutput* const m_pOutput;
    // Set by Stop so that the thread's wait ends at once.
    platform::Event m_quitEvent{platform::Event::ResetMode::Manual, false};
};
