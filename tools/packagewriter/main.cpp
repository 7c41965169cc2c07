// vistrel-packagewriter OUT.QVX FILE...: packs the files (under their file names) into a package.
#include "CardPackageWriter.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.QVX [FILE...]\n", argv[0]);
        return 2;
    }
    packagewriter::CardPackageWriter writer;
    PackageError error;
    // Inputs start at index 2, after the output name; with none, Write gets an empty member list.
    for (int i = 2; i < argc; ++i) {
        if (!writer.AddFile(argv[i], &error)) {
            std::fprintf(stderr, "%s: %s\n", error.where.c_str(), error.what.c_str());
            return 1;
        }
    }
    if (!writer.Write(argv[1], &error)) {
        std::fprintf(stderr, "%s: %s\n", error.where.c_str(), error.what.c_str());
        return 1;
    }
    return 0;
}
