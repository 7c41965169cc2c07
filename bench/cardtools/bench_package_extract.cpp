// Package extraction throughput beside Python's zlib extracting the same package.
#include "BenchDir.h"
#include "package/PackageFiles.h"
#include "packagewriter/CardPackageWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <random>
#include <string>

int main() {
    const std::filesystem::path dir = BenchDir("package");
    packagewriter::CardPackageWriter writer;
    // A fixed seed gives the same member data on every run, which keeps runs comparable.
    std::mt19937 rng(3);
    std::uint64_t total = 0;
    for (int i = 0; i < 16; ++i) {
        // Half random, half repetitive: like program files and map data.
        std::vector<std::uint8_t> data(4u << 20);
        // The first 2 MiB hardly compress; after that k / 64 yields runs of 64 equal bytes, which
        // compress well.
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = k < data.size() / 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(k / 64);
        // The size has to be taken before the move below hands the data over.
        total += data.size();
        writer.Add("member" + std::to_string(i), std::move(data));
    }
    const std::filesystem::path package = dir / "bench.QVX";
    if (!writer.Write(package)) return 1;
    std::filesystem::create_directories(dir / "ours");
    std::filesystem::create_directories(dir / "python");

    auto start = std::chrono::steady_clock::now();
    const int packageFd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    const int oursFd = ::open((dir / "ours").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool extracted = ExtractPackage(packageFd, package, oursFd, dir / "ours");
    ::close(packageFd);
    ::close(oursFd);
    // Checked only after both descriptors are closed, so a failure leaves neither open.
    if (!extracted) return 1;
    const double ours = SecondsSince(start);

    // Inflates the whole package in memory, reads the member count at offset 8, then entries of
    // 264 bytes (260 for the name, 4 for the size) from offset 12. The contents follow in the same
    // order: with 16 members they start at 12 + 264 * 16 = 4236.
    const std::string script =
        "import struct,sys,zlib\n"
        "d=zlib.decompress(open(sys.argv[1],'rb').read())\n"
        "n=struct.unpack_from('<i',d,8)[0]\n"
        "o=12+264*n\n"
        "for i in range(n):\n"
        " name,size=struct.unpack_from('<260sI',d,12+264*i)\n"
        " open(sys.argv[2]+'/'+name.split(b'\\0')[0].decode(),'wb').write(d[o:o+size]); o+=size\n";
    const std::filesystem::path py = dir / "extract.py";
    std::FILE* f = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    start = std::chrono::steady_clock::now();
    if (std::system(("python3 " + py.string() + " " + package.string() + " " + (dir / "python").string()).c_str()) != 0)
        return 1;
    const double python = SecondsSince(start);
    std::filesystem::remove_all(dir);

    // `total` counts unpacked bytes, 16 * 4 MiB or about 67 MB, so both speeds are measured by
    // output rather than by package size.
    const double mb = total / 1e6;
    std::printf("ExtractPackage: %.0f MB in %.3f s = %.1f MB/s\n", mb, ours, mb / ours);
    std::printf("python zlib:    %.0f MB in %.3f s = %.1f MB/s (includes interpreter start)\n", mb, python,
                mb / python);
    return 0;
}
