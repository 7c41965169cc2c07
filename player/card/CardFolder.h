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
// The two faces are two classes: CardFolder reads (a listing, links followed as any reader
// does); CardWriteFolder writes. A folder for writing is reached from the card's root held open
// one part at a time, following no symbolic link and entering no other mounted file system
// (OpenBeneath), so that nothing the card tools write can land outside the card or on a file
// system mounted inside it: missing folders are made when asked, and a part that is a link, a
// mount or not a folder is refused with its name. Any thread; both close what they open.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// The one rule for names on a card: equal without regard to ASCII letter case.
bool SameCardName(std::string_view a, std::string_view b);

// One entry of a card folder as its listing gives it.
struct CardEntry {
    std::string name;
    unsigned char kind;  // d_type of the folder's entry
    bool operator<(const CardEntry& other) const { return name < other.name; }
};

// The entries of the folder held open as `dirFd` ("." and ".." left out), sorted by name;
// empty when it cannot be listed. Nothing is followed.
std::vector<CardEntry> ListCardFolder(int dirFd);

// Why a folder could not be reached for writing.
enum class CardFolderRefusal {
    None,
    NoCard,      // no card root was given
    Link,        // a part is a symbolic link
    OtherMount,  // a part is another file system mounted inside the card
    Failed,      // the system refused (errno in the text): missing, not a folder, no room, ...
};

struct CardFileResult {
    bool ok = false;
    std::string what;   // why it failed
    std::string where;  // the path concerned
};

// The reading face: a folder listed once.
class CardFolder {
public:
    // Lists `folder` (with or without a trailing "/"). Empty when it cannot be read.
    explicit CardFolder(const std::string& folder);

    // The path of the regular file (or folder) called `name`, links followed.
    std::optional<std::string> FindFile(const std::string& name) const;
    std::optional<std::string> FindFolder(const std::string& name) const;
    // The regular files whose names end in `suffix` (without regard to case), in sorted order.
    std::vector<std::string> FilesEndingWith(const std::string& suffix) const;
    // Folder path with a trailing "/".
    const std::string& Path() const { return m_folder; }

private:
    std::string m_folder;  // with a trailing "/"
    bool m_listed = false;
    std::vector<CardEntry> m_entries;  // sorted
};

// The writing face: a folder reached below a card's root for writing (see above).
class CardWriteFolder {
public:
    // From the card's root held open as `rootFd` (not closed here), `root` its path for texts.
    CardWriteFolder(int rootFd, const std::filesystem::path& root, std::initializer_list<const char*> parts,
                    bool create);
    // From the card's root by its path (opened without following a link): for reading a card
    // file the same way it is written.
    CardWriteFolder(const std::filesystem::path& root, std::initializer_list<const char*> parts, bool create);
    ~CardWriteFolder();
    CardWriteFolder(CardWriteFolder&& other) noexcept;
    CardWriteFolder& operator=(CardWriteFolder&&) = delete;
    CardWriteFolder(const CardWriteFolder&) = delete;
    CardWriteFolder& operator=(const CardWriteFolder&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The folder's path, or the part that was refused.
    const std::filesystem::path& Path() const { return m_path; }
    CardFolderRefusal Refusal() const { return m_refusal; }
    const std::string& Why() const { return m_why; }
    // The name of the entry of this folder that the rule picks for `name`, else `name`.
    std::string EntryName(const std::string& name) const;
    // Writes the file `name` of this folder whole: into a new file beside it that is renamed over
    // it once `write` has put every byte into its descriptor and the data reached the card. A
    // symbolic link in the file's place is refused and left alone.
    CardFileResult WriteFile(const std::string& name, const std::function<bool(int fd)>& write) const;
    // Moves this folder's file `name` into `to` under the same name (as `to` spells an existing
    // entry) only where `to` holds no such entry: an existing one is never replaced.
    CardFileResult MoveFile(const std::string& name, const CardWriteFolder& to) const;

private:
    void Reach(int startFd, bool ownStart, std::initializer_list<const char*> parts, bool create);
    void Refuse(CardFolderRefusal refusal, int error);

    int m_fd = -1;
    std::filesystem::path m_path;
    CardFolderRefusal m_refusal = CardFolderRefusal::None;
    std::string m_why;
};

}  // namespace vistrel
