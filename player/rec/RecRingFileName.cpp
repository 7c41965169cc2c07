/*
 * Splits a ring member's file name into its two four-digit numbers and builds the names of its
 * siblings from the tail it keeps.
 */
#include "RecRingFileName.h"

#include <cstdio>

std::optional<RecRingFileName> RecRingFileName::Parse(std::string_view fileName) {
    if (fileName.size() != 12) return std::nullopt;  // eight-character stem + four-character extension
    std::int32_t number[2] = {0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = fileName[i];
        if (c < '0' || c > '9') return std::nullopt;
        // i / 4 picks the number, so in "00020005.rec" digits 0 to 3 give 2 and digits 4 to 7 give
        // 5.
        number[i / 4] = number[i / 4] * 10 + (c - '0');
    }
    RecRingFileName name;
    name.sequence = number[0];
    name.count = number[1];
    if (name.sequence < 1 || name.count < name.sequence) return std::nullopt;
    name.tail = std::string(fileName.substr(4));
    return name;
}

std::string RecRingFileName::Member(std::int32_t k) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(k));
    return std::string(digits) + tail;
}
