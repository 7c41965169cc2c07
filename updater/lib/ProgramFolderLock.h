#pragma once
// The lock that makes an updater the only one working on its program folder: the folder itself,
// opened read-only and locked (flock), so no file is created for it and the kernel releases it
// however the process ends. An updater takes it before it repairs anything and holds it until it
// ends; any process of any session (another runtime folder, another shell, cron) that starts an
// updater of the same folder finds it taken. Any thread; one object per updater.

#include <filesystem>
#include <string>

namespace vistrel {

class ProgramFolderLock {
public:
    enum class State {
        NotTaken,
        Held,        // this updater is the only one
        Busy,        // another updater holds the folder
        CannotOpen,  // the folder cannot be opened (why says so)
        CannotLock,  // the folder's file system refuses the lock (why says so)
    };

    ProgramFolderLock() = default;
    ~ProgramFolderLock();
    ProgramFolderLock(const ProgramFolderLock&) = delete;
    ProgramFolderLock& operator=(const ProgramFolderLock&) = delete;

    // Tries once, without waiting. `*why` is the system's reason when the result is CannotOpen or
    // CannotLock.
    State Take(const std::filesystem::path& folder, std::string* why = nullptr);
    State Current() const { return m_state; }

private:
    int m_fd = -1;
    State m_state = State::NotTaken;
};

}  // namespace vistrel
