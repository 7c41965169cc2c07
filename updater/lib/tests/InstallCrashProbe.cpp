// An updater's install or repair, cut off where a test wants it:
//   install_crash_probe install FOLDER PACKAGE VERSION MOMENT [kill|pause]
//   install_crash_probe repair FOLDER MOMENT [kill|pause]
// Takes the program folder's lock as the updater does, then installs PACKAGE into FOLDER (or
// repairs FOLDER) and, when the work reaches MOMENT (one of its checkpoints), kills itself with
// SIGKILL, as a crash or a power cut would cut it off there ("kill", the default), or writes
// "paused" to its standard output and goes on once its standard input ends ("pause"). Exit
// status 0 when the work ended by itself with success, 3 when the folder's lock was taken.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "InstallUpdate.h"
#include "ProgramFolderLock.h"

namespace {

vistrel::InstallCheckpoint CutAt(const std::string& moment, const std::string& how) {
    return [moment, how](const std::string& at) {
        if (at != moment) return;
        if (how != "pause") ::kill(::getpid(), SIGKILL);
        std::fputs("paused\n", stdout);
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {}
    };
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int needed = mode == "install" ? 6 : 4;
    if ((mode != "install" && mode != "repair") || argc < needed || argc > needed + 1) {
        std::fprintf(stderr,
                     "usage: install_crash_probe install FOLDER PACKAGE VERSION MOMENT [kill|pause]\n"
                     "       install_crash_probe repair FOLDER MOMENT [kill|pause]\n");
        return 2;
    }
    const std::string how = argc > needed ? argv[needed] : "kill";
    vistrel::ProgramFolderLock lock;
    if (lock.Take(argv[2]) != vistrel::ProgramFolderLock::State::Held) return 3;
    if (mode == "repair") {
        const vistrel::RepairResult result = vistrel::RepairInterruptedInstall(argv[2], CutAt(argv[3], how));
        if (!result.ok) std::fprintf(stderr, "%s\n", result.what.c_str());
        return result.ok ? 0 : 1;
    }
    const int package = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (package < 0) return 2;
    const vistrel::InstallResult result =
        vistrel::InstallUpdate(argv[2], {package}, argv[4], vistrel::RenameReplace, {}, CutAt(argv[5], how));
    if (!result.ok) std::fprintf(stderr, "%s\n", result.what.c_str());
    return result.ok ? 0 : 1;
}
