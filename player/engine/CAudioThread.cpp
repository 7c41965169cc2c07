/*
 * Waits on a quit event and a notify event, and has the output fill blocks until Stop is called or
 * a fill fails.
 */
#include "CAudioThread.h"

#include "CAudioOutput.h"

CAudioThread::CAudioThread(CAudioOutput* output) : m_pOutput(output) {}

CAudioThread::~CAudioThread() { Stop(); }

bool CAudioThread::Start() {
    Stop();
    // Stop leaves this manual-reset event set; without the reset a new run would end at its first
    // wait.
    m_quitEvent.Reset();
    m_hNotifyEvent.Reset();
    return CWorkerThread::Start();
}

void CAudioThread::Stop() {
    m_quitEvent.Set();
    CWorkerThread::Stop();
}

std::uint32_t CAudioThread::Run() {
    if (!m_pOutput || !m_pOutput->StartPlayback()) return 1;
    while (IsRunning()) {
        switch (platform::WaitAny({&m_quitEvent, &m_hNotifyEvent})) {
        case 0: return 0;
        case 1:
            // One block for every block played since the last wake-up.
            for (std::uint32_t n = m_pOutput->TakeFinishedBlocks(); n > 0; --n)
                if (!m_pOutput->FillNextBlock()) return 1;
            break;
        default: break;
        }
    }
    return 0;
}
