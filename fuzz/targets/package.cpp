// Card packages: the input as an inflated package's table and members (the table check), and as a
// package file unpacked into a folder (inflation, the table, every member write). Nothing may be
// written outside the folder.
#include "FuzzSupport.h"
#include "package/CardPackage.h"
#include "package/PackageFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const fs::path folder = fuzz::ScratchFolder();
    const fs::path content = folder / "content";
    fuzz::WriteFile(content, data, size);
    const int fd = ::open(content.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        CardPackage table;
        PackageError error;
        if (table.ReadTable(fd, size, content.string(), &error)) {
            std::string relative;
            for (const CardPackageEntry& entry : table.Entries())
                if (!CardPackage::CheckMemberName(entry.name, relative, nullptr))
                    std::abort();  // the table check let a bad name through
        }
        ::close(fd);
    }

    const fs::path package = folder / "input.QVX";
    fuzz::WriteFile(package, data, size);
    const fs::path target = folder / "target";
    fs::create_directory(target);
    // Bounds of a few MiB keep a bomb from costing more than any other input.
    const int packageFd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    const int targetFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (packageFd >= 0 && targetFd >= 0)
        ExtractPackage(packageFd, package, targetFd, target, nullptr,
                       PackageLimits{std::uint64_t(64) << 20, std::uint64_t(16) << 20});
    if (packageFd >= 0) ::close(packageFd);
    if (targetFd >= 0) ::close(targetFd);
    // Only the package, its target folder and the content file may exist in the scratch folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path() != package && entry.path() != target && entry.path() != content) std::abort();
    return 0;
}
