#pragma once
// Files on a card are named by the recorder and by the user in any letter case ("Records",
// "EVENTIND", "*.REC"); names are matched without regard to ASCII case and the file actually
// found is the one used.
//
// The folder is read once; the kind of each entry comes with its name, so that finding the
// hundreds of members of a ring looks at no file: only an entry whose kind the folder does not
// tell (a link, followed as always, or a file system that does not say) is looked at by stat.
#include <optional>
#include <string>
#include <vector>

class CardFolder {
public:
    // Reads the names in folder (with or without a trailing "/"); sorted, so that a name that
    // matches several entries finds the same one on every run. Empty when it cannot be read.
    explicit CardFolder(const std::string& folder);

    // The path of the regular file called name: the exact name when it exists, else the first
    // entry that differs from it only in case.
    std::optional<std::string> FindFile(const std::string& name) const;

    // Folder path with a trailing "/".
    const std::string& Path() const { return m_folder; }

    static bool EqualIgnoringCase(const std::string& a, const std::string& b);

private:
    struct Entry {
        std::string name;
        unsigned char kind;  // d_type of the folder's entry
        bool operator<(const Entry& other) const { return name < other.name; }
    };
    bool IsRegularFile(const Entry& entry) const;

    std::string m_folder;
    bool m_listed = false;  // the folder could be read
    std::vector<Entry> m_entries;
};
