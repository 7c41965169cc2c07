// install_crash_probe FOLDER PACKAGE VERSION MOMENT: installs PACKAGE into the program folder
// FOLDER as the updater does, and kills itself with SIGKILL when the install reaches MOMENT (one
// of the install's checkpoints), as a crash or a power cut would cut it off there. Exit status 0
// when the install ended by itself with success.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "InstallUpdate.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: install_crash_probe FOLDER PACKAGE VERSION MOMENT\n");
        return 2;
    }
    const std::string moment = argv[4];
    const int package = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (package < 0) return 2;
    const vistrel::InstallResult result = vistrel::InstallUpdate(argv[1], {package}, argv[3], vistrel::RenameReplace,
                                                                 {}, [&moment](const std::string& at) {
                                                                     if (at == moment) ::kill(::getpid(), SIGKILL);
                                                                 });
    if (!result.ok) std::fprintf(stderr, "%s\n", result.what.c_str());
    return result.ok ? 0 : 1;
}
