#pragma once
// Calls into a file system that may never answer, made without holding the caller. A file system
// whose FUSE daemon is stopped or hung, or whose device went dead, blocks statvfs, a folder
// listing or a path lookup in the kernel for as long as that lasts, and a thread blocked there
// can be neither woken nor joined. So each call runs on a thread of its own that nobody joins:
// the caller waits for it at most a bound (and not at all once a stop it is given is set), then
// goes on without its answer, and the thread ends by itself whenever the file system answers.
// A call must own what it touches (copies, or shared pointers to where it writes its answer) and
// must not reach anything that can go before it ends.
//
// Qt-free; any thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/VolumeService.h"

namespace platform {

// How long a volume's file system is given to answer one call.
inline constexpr std::chrono::milliseconds kFileSystemBound{2000};

// Ends waits for bounded calls at once when set (a watch told to stop).
class BoundedCallStop {
public:
    BoundedCallStop();
    ~BoundedCallStop();
    BoundedCallStop(const BoundedCallStop&) = delete;
    BoundedCallStop& operator=(const BoundedCallStop&) = delete;
    void Set();
    bool IsSet() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    friend std::vector<bool> CallAllWithin(std::vector<std::function<void()>>, std::chrono::milliseconds,
                                           const BoundedCallStop*);
};

// Runs every call at once, each on a thread of its own, and waits until all have returned, the
// bound has passed or `stop` is set. Tells which calls returned in time; only what those wrote
// may be read.
std::vector<bool> CallAllWithin(std::vector<std::function<void()>> calls,
                                std::chrono::milliseconds bound = kFileSystemBound,
                                const BoundedCallStop* stop = nullptr);
// One call the same way; true when it returned in time.
bool CallWithin(std::function<void()> call, std::chrono::milliseconds bound = kFileSystemBound,
                const BoundedCallStop* stop = nullptr);

// Measures the volumes that may be a card (those that look removable) each by `measure`, all at
// once within the bound; no other volume is touched. A volume whose file system did not answer
// in time keeps its sizes at 0, so it is never taken for a card. `measure` fills totalBytes and
// freeBytes of a copy it owns, and may name the medium (fileSystemUuid, label) where the tables
// did not.
void MeasureCardCandidates(std::vector<VolumeInfo>& volumes, const std::function<void(VolumeInfo&)>& measure,
                           const BoundedCallStop* stop = nullptr);

// Bounded calls whose threads have not ended yet (one stuck in a hung file system stays until it
// answers). For tests, which must not let a call outlive what it touches.
std::size_t BoundedCallsRunning();

}  // namespace platform
