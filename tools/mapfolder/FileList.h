// FileList.cfg: the scrambled list that names the map files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PackedContainer.h"

namespace mapfolder {

// XORs every byte with the viewer's FileList byte (the same call descrambles).
Bytes Scramble(Bytes text);

// Lines key=value ended by CR LF, scrambled.
Bytes MakeFileList(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace mapfolder
