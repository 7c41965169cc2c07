#pragma once
// Names of ring members: IIIINNNN.<ext>, IIII the member's own number from 1, NNNN the
// ring's file count. Any other name is a single file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct RecRingFileName {
    std::int32_t sequence = 0;  // IIII
    std::int32_t count = 0;     // NNNN
    std::string tail;           // the name from its fifth character on ("NNNN.ext" as typed)

    // A ring member name, or nothing for a single file. The stem is the name without its last
    // four characters; it must be eight digits with 1 <= IIII <= NNNN ("00000000.rec" and
    // "00060005.rec" are single files).
    static std::optional<RecRingFileName> Parse(std::string_view fileName);
    // The name of member k (1-based) of the same ring.
    std::string Member(std::int32_t k) const;
};
