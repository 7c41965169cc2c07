// Writing files into a map folder.
#pragma once

#include <string>

#include "PackedContainer.h"

namespace mapfolder {

// Writes the bytes whole under folder/name; false with `error` on any failure.
bool WriteFile(const std::string& folder, const std::string& name, const Bytes& bytes, std::string* error);
bool ReadFile(const std::string& path, Bytes* bytes, std::string* error);

}  // namespace mapfolder
