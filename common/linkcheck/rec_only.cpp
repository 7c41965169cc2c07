// Links the REC format library the way a tool that only reads blocks does: open the ring a
// chosen file belongs to and print its recorded range.
#include "rec/RecRing.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.rec\n", argv[0]);
        return 2;
    }
    RecRing ring;
    if (!ring.OpenRecRing(argv[1])) {
        std::fprintf(stderr, "%s\n", ring.LastFailure().Text().c_str());
        return 1;
    }
    std::printf("%d files, %d blocks\n", ring.Info().fileCount, ring.Info().totalBlocks);
    return 0;
}
