#pragma once
// EVENTIND: the recorder's text list of event starts beside the REC files. Each line holds
// "file block" in decimal: an index into the ring's file list and a block of that file where
// an event recording starts; a line without a space names block <number> of file 0. A
// negative file field -1 .. -4 is one of the ring's file codes (range start, range end, next,
// previous: REC_FILE_* of RecRingInfo.h), which the segment index resolves against its ring.
//
// The file comes from the card and is untrusted: it is read read-only, with a bounded number of
// lines of bounded length, and only lines whose numbers parse completely count: a block that is
// not negative, and a file index or file code. It is rewritten by writing a new file beside it and renaming that over
// the old one, so a failed or interrupted write never leaves a damaged EVENTIND behind.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lowest file field that names something (REC_FILE_PREVIOUS).
inline constexpr std::int32_t EVENTIND_LOWEST_FILE_CODE = -4;

struct EventIndEntry {
    std::int32_t file = 0;
    std::int32_t block = 0;
    bool operator==(const EventIndEntry&) const = default;
};

struct EventIndLimits {
    std::size_t maxLines = 65536;    // lines looked at; the rest of the file is ignored
    std::size_t maxLineLength = 64;  // longer lines are dropped ("%d %d" needs at most 23)
};

class EventIndFile {
public:
    static constexpr const char* NAME = "EVENTIND";

    enum class ReadStatus { Ok, CannotOpen, ReadError, Stopped };

    // The EVENTIND in folder, its name matched without regard to case.
    static std::optional<std::string> Find(const std::string& folder);

    // Reads the entries of the file at path in file order. Stops early, with Stopped, as soon
    // as stopRequested returns true. Lines that do not parse are dropped.
    static ReadStatus Read(const std::string& path, std::vector<EventIndEntry>& entries,
                           const std::function<bool()>& stopRequested = {}, EventIndLimits limits = {});

    // One line without its line break. False for a line that is empty, does not parse
    // completely, overflows, or holds a negative block or a file field below -4.
    static bool ParseLine(std::string_view line, EventIndEntry& entry);

    // The file's text: "%d %d" and one 0x0A byte per entry.
    static std::string Format(const std::vector<EventIndEntry>& entries);

    // True when the file at path holds exactly the text Format gives for entries.
    static bool HoldsExactly(const std::string& path, const std::vector<EventIndEntry>& entries);

    // Replaces the file at path by one holding entries (written beside it, then renamed over
    // it). On failure the old file is left as it was, the new one removed, and the reason is
    // in *error.
    static bool Write(const std::string& path, const std::vector<EventIndEntry>& entries, std::string* error = nullptr);
};
