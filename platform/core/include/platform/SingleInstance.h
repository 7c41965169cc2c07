#pragma once
// One running instance per user: a later start finds the running one, asks
// it to restore and raise its window, and then exits. No Qt in this header.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class SingleInstance {
public:
    enum class Role { First, Second };

    // `name` names the program ("Vistrel", "VistrelUpdate").
    explicit SingleInstance(std::string name);
    // Gives the instance up; keep the object for the life of the program.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // User-interface thread, once the application object exists.
    // First: this process is the instance and listens for later starts.
    // Second: another process is; it has been asked to restore its window
    // and this process should end. When the instance cannot be guarded at all
    // (no private folder) the result is First, with the reason in *error.
    Role Claim(std::string* error = nullptr);

    // Called on the user-interface thread when a later start asks this
    // instance to come forward.
    void SetRestoreHandler(std::function<void()> handler);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
