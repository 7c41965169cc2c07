#pragma once
// Base of the playback engine's long-running threads (the REC reader, the video decoder
// thread, the audio thread): a runtime thread whose body Run loops while the running flag is
// set; Stop clears the flag and waits for the thread. A derived class stops its thread in its
// own destructor, and one whose Run can block on a frame queue aborts that queue first.
#include "platform/WorkerThread.h"

class CWorkerThread : public platform::WorkerThread {
public:
    using platform::WorkerThread::WorkerThread;
};
