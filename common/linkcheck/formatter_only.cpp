// Links the record-area formatter alone: how many REC files a card's free space takes.
#include "formatter/CRecordAreaFormatter.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FREE_MIB\n", argv[0]);
        return 2;
    }
    std::printf("%d\n", RecordFileCount(std::atoi(argv[1])));
    return 0;
}
