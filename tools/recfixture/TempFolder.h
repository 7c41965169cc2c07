#pragma once
// A fresh private folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
#include <string>

namespace recfixture {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "vistrel");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder path, without a trailing slash; empty when it could not be made.
    const std::string& Path() const { return m_path; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace recfixture
