#pragma once
// A folder of a card. Files on a card are named by the recorder and by the user in any letter
// case ("Records", "EVENTIND", "*.REC", "System"), so a name is found by one rule everywhere:
// the entry of exactly that name, else the first entry in sorted (byte) order that differs from
// it only in ASCII letter case (locale-free: a Turkish or any other locale changes nothing).
// Playing, the card settings and the card format therefore pick the same folder on a card whose
// file system tells case apart and holds both "Records" and "RECORDS".
//
// Read as a listing, the folder is read once and the kind of each entry comes with its name, so
// that finding the hundreds of members of a ring looks at no file: only an entry whose kind the
// folder does not tell (a link, followed as always, or a file system that does not say) is
// looked at by stat.
//
// Reached for writing, the folder is reached from the card's mount root (or the card's root
// held open) one part at a time without following a symbolic link, so that nothing the card
// tools write can land outside the card: missing folders are made when asked, and a part that
// is a symbolic link or not a folder is refused. Any thread; closes itself.
#include <dirent.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one rule for names on a card: equal without regard to ASCII letter case.
bool SameCardName(std::string_view a, std::string_view b);

struct CardFileResult {
    bool ok = false;
    std::string what;   // why it failed
    std::string where;  // the path concerned
};

class CardFolder {
public:
    // Lists `folder` (with or without a trailing "/") for reading. Empty when it cannot be read.
    explicit CardFolder(const std::string& folder);
    // Reaches root/parts... for writing (see above); `create` makes missing folders.
    CardFolder(const std::filesystem::path& root, std::initializer_list<const char*> parts, bool create);
    // The same from the card's root held open as `rootFd` (not closed here), `root` its path.
    CardFolder(int rootFd, const std::filesystem::path& root, std::initializer_list<const char*> parts, bool create);
    ~CardFolder();
    CardFolder(CardFolder&& other) noexcept;
    CardFolder& operator=(CardFolder&&) = delete;
    CardFolder(const CardFolder&) = delete;
    CardFolder& operator=(const CardFolder&) = delete;

    // Reading. The path of the regular file (or folder) called `name`, links followed.
    std::optional<std::string> FindFile(const std::string& name) const;
    std::optional<std::string> FindFolder(const std::string& name) const;
    // The regular files whose names end in `suffix` (without regard to case), in sorted order.
    std::vector<std::string> FilesEndingWith(const std::string& suffix) const;
    // Folder path with a trailing "/".
    const std::string& Path() const { return m_folder; }

    // Writing.
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The folder's path, or the part that was refused.
    const std::filesystem::path& WritePath() const { return m_path; }
    const std::string& Why() const { return m_why; }
    // The name of the entry of this folder that the rule picks for `name`, else `name`.
    std::string EntryName(const std::string& name) const;
    // Writes the file `name` of this folder whole: into a new file beside it that is renamed over
    // it once `write` has put every byte into its descriptor and the data reached the card. A
    // symbolic link in the file's place is refused and left alone.
    CardFileResult WriteFile(const std::string& name, const std::function<bool(int fd)>& write) const;

private:
    struct Entry {
        std::string name;
        unsigned char kind;  // d_type of the folder's entry
        bool operator<(const Entry& other) const { return name < other.name; }
    };
    enum class Want { File, Folder, Any };
    static std::vector<Entry> List(int dirFd);
    static std::vector<Entry> List(DIR* dir);  // reads and closes `dir`
    void Reach(int startFd, bool ownStart, std::initializer_list<const char*> parts, bool create);
    // `lookFd`: the folder listed when open, else the entries are looked at by m_folder's path.
    bool IsKind(const Entry& entry, Want want, int lookFd) const;
    const Entry* Pick(const std::vector<Entry>& entries, const std::string& name, Want want, int lookFd) const;

    std::string m_folder;  // reading: with a trailing "/"
    bool m_listed = false;
    std::vector<Entry> m_entries;  // sorted
    int m_fd = -1;                 // writing: the folder reached
    std::filesystem::path m_path;
    std::string m_why;
};
