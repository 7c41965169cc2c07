#include "platform/WorkerThread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <typeinfo>

#include "platform/DispatchingWait.h"

namespace platform {

namespace {
// The worker object whose body runs on this thread; lets Stop and the
// destructor recognise a call from the thread itself without touching the
// thread handle, which only the owner's thread may read.
thread_local const WorkerThread* t_current = nullptr;

// The class of the object that owns a thread, without its namespace, cut to the 15 characters a
// thread name holds: top -H, gdb and the playback benchmark tell the workers apart by it.
std::string ThreadNameOf(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name.substr(0, 15);
}
}  // namespace

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    running_.store(false, std::memory_order_release);
    stopRequested_.Set();
    if (t_current == this) {
        if (thread_.joinable()) thread_.detach();  // a body must not delete its own object; do not hang at least
        return;
    }
    if (thread_.joinable()) Join();
}

bool WorkerThread::Start() {
    // An earlier thread of this object is waited for here, without the
    // derived class's Stop: a subclass that forgets its inputs in Stop has
    // just been given new ones before it calls Start.
    if (t_current == this) return false;  // a body cannot start its own object again
    if (thread_.joinable()) {
        running_.store(false, std::memory_order_release);
        stopRequested_.Set();
        Join();
    }
    running_.store(true, std::memory_order_release);
    finished_.Reset();
    stopRequested_.Reset();
    try {
        thread_ = std::thread(&WorkerThread::ThreadMain, this);
    } catch (const std::system_error&) {
        return false;
    }
    threadId_ = thread_.get_id();
    // Named from here, not from the thread: the object's type is read on the thread that also
    // destroys it.
    pthread_setname_np(thread_.native_handle(), ThreadNameOf(typeid(*this)).c_str());
    return true;
}

void WorkerThread::Stop() {
    running_.store(false, std::memory_order_release);
    stopRequested_.Set();
    if (t_current == this || !thread_.joinable()) return;
    Join();
}

void WorkerThread::ClearRunning() { running_.store(false, std::memory_order_release); }

bool WorkerThread::SleepWhileRunning(std::uint32_t timeoutMs) {
    if (IsRunning()) stopRequested_.Wait(timeoutMs);
    return IsRunning();
}

void WorkerThread::ThreadMain() {
    t_current = this;
    const std::uint32_t code = Run();
    t_current = nullptr;
    exitCode_.store(code, std::memory_order_release);
    running_.store(false, std::memory_order_release);
    finished_.Set();
}

void WorkerThread::Join() {
    // On the user-interface thread this keeps serving the worker's calls into
    // windows until it has ended; elsewhere it is a plain wait.
    DispatchingWait(finished_);
    thread_.join();
    threadId_ = {};
}

}  // namespace platform
