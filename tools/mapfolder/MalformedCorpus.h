// Damaged map-folder files, one defect each, for robustness tests.
#pragma once

#include <string>
#include <vector>

#include "PackedContainer.h"

namespace mapfolder {

enum class CorpusKind { Container, Font, FileList, ColorIni };

struct CorpusFile {
    CorpusKind kind;
    std::string defect;  // short name of the one thing wrong with it
    Bytes bytes;
};

// The sound content packed into the damaged containers (several blocks of 4096).
Bytes CorpusContent();
constexpr uint32_t kCorpusBlockSize = 4096;

std::vector<CorpusFile> MalformedCorpus();

}  // namespace mapfolder
