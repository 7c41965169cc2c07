#pragma once
// The recorder's frame-rate file (System/Programs/RecRate: ASCII digits, no line end) and its
// clock file (System/Programs/Updates/time.cfg: one shell line that sets the clock). Folder and
// file names on the card are matched without regard to case; missing folders are created; a
// symbolic link on the way is never followed (the file is then neither read nor written).
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

// Positions of the rate list and the rates they write: 30, 25, 20, 10, 5, 4, 2, 1.
constexpr int RATE_LIST_SIZE = 8;

// The rate stored on the card at `root`, 0 when there is none: the leading decimal integer of
// the file's first line (blanks skipped, optional sign; no digits give 0).
int ReadRecordRate(const std::filesystem::path& root);
// 30 -> 0, 25 -> 1, 20 -> 2, 10 -> 3, 5 -> 4, 4 -> 5, 2 -> 6, 1 -> 7, anything else -> 0.
int RateToIndex(int rate);
// The rate text of a list position; positions outside 0..7 give "30".
std::string IndexToRateText(int position);

// The clock line for the UTC time two minutes after `now`, seconds dropped:
// "date MMDDhhmmYYYY; hwclock -w".
std::string TimeConfigLine(std::time_t now);

struct CardFileResult {
    bool ok = false;
    std::string what;   // why it failed
    std::string where;  // the path concerned
};

// A folder of the card reached from the card's mount root one part at a time without following
// a symbolic link, so that nothing the card tools write can land outside the card: an existing
// entry of any case takes the place of a name, missing folders are made when `create`, and a
// part that is a symbolic link or not a folder is refused. Any thread; closes itself.
class CardWriteFolder {
public:
    CardWriteFolder(const std::filesystem::path& root, std::initializer_list<const char*> parts, bool create);
    ~CardWriteFolder();
    CardWriteFolder(const CardWriteFolder&) = delete;
    CardWriteFolder& operator=(const CardWriteFolder&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The folder's path, or the part that was refused.
    const std::filesystem::path& Path() const { return m_path; }
    const std::string& Why() const { return m_why; }
    // The name of the entry of this folder that matches `name` without regard to case, else `name`.
    std::string EntryName(const std::string& name) const;

    // Writes the file `name` of this folder whole: into a new file beside it that is renamed over
    // it once `write` has put every byte into its descriptor and the data reached the card. A
    // symbolic link in the file's place is refused and left alone.
    CardFileResult WriteFile(const std::string& name, const std::function<bool(int fd)>& write) const;

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    std::string m_why;
};

// Writes `text` as the whole RecRate file (creating System/Programs where missing).
CardFileResult WriteRecordRateFile(const std::filesystem::path& root, const std::string& text);
// Writes TimeConfigLine(now) as the whole time.cfg (creating System/Programs/Updates where missing).
CardFileResult WriteTimeConfigFile(const std::filesystem::path& root, std::time_t now);
