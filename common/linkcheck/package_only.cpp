// Links the package reader the way the updater does: extract a package into a folder.
#include "package/PackageFiles.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE FOLDER\n", argv[0]);
        return 2;
    }
    PackageError error;
    if (!ExtractPackage(argv[1], argv[2], &error)) {
        std::fprintf(stderr, "%s: %s\n", error.where.c_str(), error.what.c_str());
        return 1;
    }
    return 0;
}
