#pragma once
// The thread that keeps the recording's sound going: it starts the output, keeps the default
// capture device open for the whole playback (its one buffer handed back unread each time it
// fills), and has the output fill one block for every block the device has played. A burst of
// played blocks that wakes the thread once is made up in full.
//
// Without an output buffer or a capture device the thread ends at once and the recording
// plays without sound.
#include <cstdint>
#include <memory>

#include "CWorkerThread.h"
#include "platform/Event.h"
#include "platform/SoundDevices.h"

class CAudioOutput;

class CAudioThread : public CWorkerThread {
public:
    explicit CAudioThread(CAudioOutput* output);
    ~CAudioThread() override;

    // Stops an earlier run first.
    bool Start() override;
    // Ends the wait at once, waits for the thread and closes the capture device.
    void Stop() override;

    // Set by the output for every block played.
    platform::Event& NotifyEvent() { return m_hNotifyEvent; }

protected:
    std::uint32_t Run() override;
    virtual bool OpenWaveIn();
    virtual void CloseWaveIn();
    virtual void RequeueWaveInBuffer();

private:
    platform::Event m_hNotifyEvent{platform::Event::ResetMode::Automatic, false};
    CAudioOutput* const m_pOutput;
    platform::Event m_hWaveInEvent{platform::Event::ResetMode::Automatic, false};
    std::unique_ptr<platform::SoundCaptureDevice> m_hWaveIn;
    // Set by Stop so that the thread's wait ends at once.
    platform::Event m_quitEvent{platform::Event::ResetMode::Manual, false};
};
