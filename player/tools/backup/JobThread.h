#pragma once
// A worker thread that runs one function once: the backup job's thread and the AVI export's
// render and audio threads. Their bodies watch the job's own flags; Stop only waits for the
// body to return (a dispatching wait on the user-interface thread).
#include <functional>
#include <utility>

#include "platform/WorkerThread.h"

class CJobThread : public platform::WorkerThread {
public:
    explicit CJobThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~CJobThread() override { Stop(); }

protected:
    std::uint32_t Run() override {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};
