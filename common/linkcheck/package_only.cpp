// Links the package reader the way the updater does: extract a package into a folder.
#include "package/PackageFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE FOLDER\n", argv[0]);
        return 2;
    }
    const int package = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    PackageError error;
    const bool extracted = package >= 0 && folder >= 0 && ExtractPackage(package, argv[1], folder, argv[2], &error);
    if (package >= 0) ::close(package);
    if (folder >= 0) ::close(folder);
    if (!extracted) {
        std::fprintf(stderr, "%s: %s\n", error.where.c_str(), error.what.c_str());
        return 1;
    }
    return 0;
}
