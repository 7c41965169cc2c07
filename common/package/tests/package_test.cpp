/*
 * Runs the unpacking, the whole-file inflate and the non-replacing move on small files in
 * temporary folders. Packages come from the writer, from a Python script, or from
 * CardPackage::BuildContent followed by Compress, which lets a test damage the content before it
 * is compressed. ExtractInto then opens package and folder and hands both descriptors to
 * ExtractPackage. Refusals are checked by a piece of the error text and by listing the folders
 * afterwards, so a package refused for the wrong reason, or one that leaves a file behind, fails
 * its test.
 */
#include "PackageFiles.h"
#include "io/FileIo.h"
#include "packagewriter/CardPackageWriter.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace {

// Makes one complete zlib stream in a single call. compressBound gives the largest size the result
// can take, compress2 replaces `size` with the length really used, and the resize cuts the unused
// tail, which would otherwise follow the stream in the package. A failure is reported with EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& content, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// The same `n` and `seed` give the same bytes each time, so a test can call this again for the
// expected content instead of keeping a copy. Such bytes hardly compress, unlike the runs of one
// value used elsewhere.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// Unpacks the package file into the folder as the card format and the updater do: both open.
bool ExtractInto(const fs::path& package, const fs::path& folder, PackageError* error = nullptr,
                 const std::optional<PackageLimits>& limits = std::nullopt) {
    const int packageFd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open also gives false, but leaves `error` as it was. Tests that expect a refusal
    // therefore look for its text too; the bool alone would also be satisfied by a package that
    // was never opened.
    const bool extracted =
        packageFd >= 0 && folderFd >= 0 && ExtractPackage(packageFd, package, folderFd, folder, error, limits);
    // ExtractPackage leaves both descriptors open, so they are closed here whatever the result,
    // each only if its own open succeeded.
    if (packageFd >= 0) ::close(packageFd);
    if (folderFd >= 0) ::close(folderFd);
    return extracted;
}

}  // namespace

TEST(CardPackageTest, WriterPackagesExtractToExactlyTheirMembers) {
    testsupport::TempDir dir;
    packagewriter::CardPackageWriter writer;
    writer.Add("INITIAL.SH", {'e', 'c', 'h', 'o', '\n'});
    writer.Add("empty", {});
    writer.Add("state440", RandomBytes(300000, 1));
    writer.Add("name with spaces", std::vector<std::uint8_t>(4096, 0xFF));
    fs::path package = dir / "MAP V1.0.QVX";
    ASSERT_TRUE(writer.Write(package));
    fs::create_directory(dir / "out");

    // The second run proves members are truncated and written anew.
    for (int run = 0; run < 2; ++run) {
        // Longer than the member (400000 bytes against 300000) and from another seed, so old bytes
        // left in place would show as a wrong start or a tail of 100000 bytes. It is put back
        // before each run, while the other members are replaced by themselves in the second one.
        testsupport::WriteBytes(dir / "out" / "state440", RandomBytes(400000, 9));
        ASSERT_TRUE(ExtractInto(package, dir / "out")) << "run " << run;
        EXPECT_EQ(testsupport::ListNames(dir / "out"),
                  (std::vector<std::string>{"INITIAL.SH", "empty", "name with spaces", "state440"}));
        EXPECT_EQ(testsupport::ReadBytes(dir / "out" / "INITIAL.SH"),
                  (std::vector<std::uint8_t>{'e', 'c', 'h', 'o', '\n'}));
        EXPECT_TRUE(testsupport::ReadBytes(dir / "out" / "empty").empty());
        EXPECT_EQ(testsupport::ReadBytes(dir / "out" / "state440"), RandomBytes(300000, 1));
        EXPECT_EQ(testsupport::ReadBytes(dir / "out" / "name with spaces"), std::vector<std::uint8_t>(4096, 0xFF));
        EXPECT_FALSE(fs::exists(package.string() + ".TMP"));
    }
}

TEST(CardPackageTest, PythonBuiltPackageExtractsToItsMembers) {
    testsupport::TempDir dir;
    // The script writes the package and, in a second folder, the members it put in. This checks
    // the reader against a package that CardPackageWriter did not make.
    const std::string script = std::string(VISTREL_SOURCE_DIR) + "/common/package/tests/make_package.py";
    const std::string command =
        "python3 '" + script + "' '" + (dir / "p.QVX").string() + "' '" + (dir / "expected").string() + "'";
    // Anything but 0 means that the shell, python3 or the script failed; there is then no package
    // to test, so the test ends here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::create_directory(dir / "out");
    ASSERT_TRUE(ExtractInto(dir / "p.QVX", dir / "out"));
    const std::vector<std::string> names = testsupport::ListNames(dir / "expected");
    // Without a fixed count, an empty `expected` would match an empty `out` and the loop below
    // would compare nothing.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(testsupport::ListNames(dir / "out"), names);
    for (const std::string& name : names)
        EXPECT_EQ(testsupport::ReadBytes(dir / "out" / name), testsupport::ReadBytes(dir / "expected" / name)) << name;
}

// A package without members is valid: true means that every member was written, which holds when
// there are none.
TEST(CardPackageTest, EmptyPackageWritesNothingAndSucceeds) {
    testsupport::TempDir dir;
    ASSERT_TRUE(packagewriter::CardPackageWriter().Write(dir / "e.QVX"));
    fs::create_directory(dir / "out");
    EXPECT_TRUE(ExtractInto(dir / "e.QVX", dir / "out"));
    EXPECT_TRUE(testsupport::ListNames(dir / "out").empty());
    EXPECT_FALSE(fs::exists(dir / "e.QVX.TMP"));
}

// Inflation is bounded by the total and per-member sizes, not by a ratio to the stored size: a
// package of small members that inflates many times its size is taken; a table declaring more
// than the bounds is refused by the check that writes nothing; a stream inflating past what its
// table declares is stopped there. The bounds are parameters, so the bombs stay small.
TEST(CardPackageTest, InflationIsBoundedByTotalAndMemberSizes) {
    constexpr std::uint32_t MiB = 1u << 20;
    const PackageLimits limits{4 * MiB, 1 * MiB};
    auto zeros = [](std::size_t n) { return std::vector<std::uint8_t>(n, 0); };
    // The sizes add up to 157 + 1991 + 2 = 2150, the length of the zeros that follow the table.
    // `e` adds nothing to the sum but must still be created.
    const std::vector<CardPackageEntry> small = {{"INITIAL.SH", 157}, {"state440", 1991}, {"RecRate", 2}, {"e", 0}};
    const std::vector<std::uint8_t> smallContent = CardPackage::BuildContent(small, zeros(157 + 1991 + 2));
    // The members are empty, so the table alone has to pass the total: 4194304 / 20000 is about
    // 209, and an entry takes more bytes than that.
    std::vector<CardPackageEntry> manyEntries(20000, CardPackageEntry{"a", 0});
    std::vector<std::uint8_t> pastDeclared = CardPackage::BuildContent({{"m", 100}}, zeros(100));
    // The table still declares 100 bytes while 3 MiB more follow. That stays below the 4 MiB
    // total, so this row is stopped by the declared length and not by the total. The UnzipFile
    // check at the end uses the same content with a total of 1 MiB, which it does pass.
    pastDeclared.resize(pastDeclared.size() + 3 * MiB, 0);

    // Each refused row keeps to the bounds it does not test. In the total row the four members
    // have exactly the 1048576 bytes allowed for one and sum to exactly 4194304, so it is the
    // header and the table that take the content past the total. Changing `limits` means working
    // these sizes out again.
    struct Row {
        const char* edge;
        std::vector<std::uint8_t> content;
        const char* refusal;  // nullptr: extracts
    } rows[] = {
        {"small_members_inflating_far_more_than_ten_times", smallContent, nullptr},
        {"member_declared_past_the_member_bound", CardPackage::BuildContent({{"big", 2 * MiB}}, zeros(2 * MiB)),
         "more than the bound of 1048576 for one member"},
        {"members_declared_past_the_total_bound",
         CardPackage::BuildContent({{"a", MiB}, {"b", MiB}, {"c", MiB}, {"d", MiB}}, zeros(4 * MiB)),
         "more than the bound of 4194304 bytes in all"},
        {"table_declared_past_the_total_bound", CardPackage::BuildContent(manyEntries, {}),
         "table of 20000 entries declares more than the bound"},
        {"members_inflating_past_their_declared_sizes", pastDeclared, "inflates to more than its bound of"},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        fs::create_directory(dir / "target");
        const std::vector<std::uint8_t> stored = Compress(row.content, Z_BEST_COMPRESSION);
        testsupport::WriteBytes(dir / "p.QVX", stored);
        PackageError error;
        const bool extracted = ExtractInto(dir / "p.QVX", dir / "target", &error, limits);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(extracted) << row.edge << ": " << error.what;
            // Keeps the row true to its name: if the content no longer shrank more than tenfold,
            // the row would pass without showing that the ratio is ignored.
            EXPECT_GT(row.content.size(), 10 * stored.size()) << row.edge;
            EXPECT_EQ(testsupport::ListNames(dir / "target"),
                      (std::vector<std::string>{"INITIAL.SH", "RecRate", "e", "state440"}));
            EXPECT_EQ(fs::file_size(dir / "target" / "state440"), 1991u);
        } else {
            EXPECT_FALSE(extracted) << row.edge;
            EXPECT_NE(error.what.find(row.refusal), std::string::npos) << row.edge << ": refused for " << error.what;
            // The listing goes into sub-folders, so a partly written member would appear as
            // target/name and a temporary file beside the package under its own name.
            EXPECT_EQ(testsupport::ListNames(dir.Path()), (std::vector<std::string>{"p.QVX", "target"}))
                << row.edge << ": something was left behind";
        }
    }

    // The whole-file inflate stops at its bound too and leaves no file.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "p.QVX", Compress(pastDeclared));
    PackageError error;
    // UnzipFile does not go by the table, so the total is what stops it here: the content is over
    // 3 MiB and the bound 1 MiB.
    EXPECT_FALSE(UnzipFile(dir / "p.QVX", dir / "raw", &error, PackageLimits{MiB, MiB}));
    EXPECT_NE(error.what.find("inflates to more than its bound of 1048576 bytes"), std::string::npos) << error.what;
    EXPECT_EQ(testsupport::ListNames(dir.Path()), std::vector<std::string>{"p.QVX"});
}

TEST(CardPackageTest, UnzipFileFailureKeepsAnExistingTarget) {
    testsupport::TempDir dir;
    // Not a zlib stream: the low four bits of the first byte name the method, which must be 8 and
    // is 1 here.
    testsupport::WriteBytes(dir / "bad", {1, 2, 3, 4, 5});
    testsupport::WriteBytes(dir / "target", {7, 7});
    PackageError error;
    EXPECT_FALSE(UnzipFile(dir / "bad", dir / "target", &error));
    EXPECT_FALSE(error.what.empty());
    EXPECT_EQ(testsupport::ReadBytes(dir / "target"), (std::vector<std::uint8_t>{7, 7}));
    EXPECT_EQ(testsupport::ListNames(dir.Path()), (std::vector<std::string>{"bad", "target"}));
    // The source cannot be opened this time, and no `error` is passed, so the failure has to be
    // reported by the result alone.
    EXPECT_FALSE(UnzipFile(dir / "missing", dir / "t2"));
    EXPECT_FALSE(fs::exists(dir / "t2"));
}

// Hostile packages: each is refused for the reason its row names, nothing is written into the
// target or outside it, and no temporary file stays beside the package. The table's own checks
// are probed with the inflation bounds out of the way.
TEST(CardPackageTest, HostilePackagesAreRefusedWithoutWriting) {
    // Level 0 keeps the content uncompressed inside a well-formed stream, so the inflating
    // succeeds and the refusal comes from the header, the table or the member's place.
    auto stored = [](const std::vector<std::uint8_t>& content) { return Compress(content, Z_NO_COMPRESSION); };
    auto withName = [](std::string name) { return CardPackage::BuildContent({{std::move(name), 3}}, {'b', 'a', 'd'}); };
    auto withCountAndSize = [](std::int32_t count, std::uint32_t size) {
        std::vector<std::uint8_t> c = CardPackage::BuildContent({{"a", size}}, {'x', 'y'});
        // Overwrites the entry count, four bytes at offset 8 with the lowest first, in content
        // that was valid for one entry: 1000000 is 0x000F4240 and becomes 40 42 0F 00, and -1
        // becomes four bytes of FF. The cast to unsigned comes before the shift so that a negative
        // count is split by its bit pattern.
        for (int i = 0; i < 4; ++i) c[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
        return c;
    };
    const std::vector<std::uint8_t> good = CardPackage::BuildContent({{"a", 2}, {"b", 2}}, {'1', '2', '3', '4'});
    // Half of an uncompressed stream ends inside the content, before the final block is complete
    // and before the checksum.
    std::vector<std::uint8_t> truncated = stored(good);
    truncated.resize(truncated.size() / 2);
    // Sizes whose 32-bit sum wraps to 2, exactly the bytes that follow the table.
    const std::vector<std::uint8_t> wrapping = CardPackage::BuildContent({{"a", 0xFFFFFFFFu}, {"b", 3}}, {'x', 'y'});

    // `stored` holds the bytes as they go to disk; not_zlib skips the compression on purpose. The
    // rows made by withCountAndSize have two data bytes behind the table, so a declared size of 3
    // is one too many, while the count rows declare 2 to leave the count as the only wrong value.
    struct Row {
        const char* edge;
        std::vector<std::uint8_t> stored;
        const char* setup;   // "link_dir": target/link -> outside; "link_file": target/evil -> outside/evil
        const char* reason;  // a piece of the refusal's text
    } rows[] = {
        {"parent_traversal", stored(withName("../outside/evil")), "", "climbing out"},
        {"traversal_in_the_middle", stored(withName("sub/../../outside/evil")), "", "climbing out"},
        {"backslash_traversal", stored(withName("..\\outside\\evil")), "", "climbing out"},
        {"absolute_name", stored(withName("/tmp/vistrel-absolute-evil")), "", "absolute"},
        {"drive_name", stored(withName("C:\\evil")), "", "drive prefix"},
        {"empty_name", stored(withName("")), "", "empty member name"},
        {"dot_name", stored(withName(".")), "", "\".\" path component"},
        {"dot_slash_name", stored(withName("./evil")), "", "\".\" path component"},
        {"unterminated_name", stored(withName(std::string(260, 'A'))), "", "unterminated"},
        {"negative_count", stored(withCountAndSize(-1, 2)), "", "negative entry count"},
        {"count_larger_than_table", stored(withCountAndSize(1000000, 2)), "", "runs past the end"},
        {"count_at_int_max", stored(withCountAndSize(0x7FFFFFFF, 2)), "", "runs past the end"},
        {"size_past_the_end", stored(withCountAndSize(1, 3)), "", "member sizes run past"},
        {"size_near_4_GiB", stored(withCountAndSize(1, 0xFFFFFFFFu)), "", "member sizes run past"},
        {"sizes_wrapping_32_bits", stored(wrapping), "", "member sizes run past"},
        {"shorter_than_header", stored({1, 2, 3}), "", "shorter than its header"},
        {"truncated_stream", truncated, "", "truncated"},
        {"not_zlib", {'P', 'K', 3, 4, 0, 0, 0, 0}, "", "damaged stream"},
        {"member_through_linked_folder", stored(withName("link/evil")), "link_dir", "outside the target"},
        {"member_onto_a_link", stored(withName("evil")), "link_file", "symbolic link"},
        {"missing_sub_folder", stored(withName("nosuch/file")), "", "member folder missing"},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        fs::create_directory(dir / "target");
        fs::create_directory(dir / "outside");
        // The link text is relative and is resolved from `target`, which holds the link, so it
        // leads to the sibling `outside`. For link_file nothing exists at the far end: a write
        // through the link would create outside/evil, which the check for an empty `outside` would
        // catch.
        if (std::string(row.setup) == "link_dir") fs::create_directory_symlink("../outside", dir / "target" / "link");
        if (std::string(row.setup) == "link_file") fs::create_symlink("../outside/evil", dir / "target" / "evil");
        const std::vector<std::string> before = testsupport::ListNames(dir / "target");
        testsupport::WriteBytes(dir / "p.QVX", row.stored);
        PackageError error;
        // With the default limits a declared size of 4294967295 would already be over the 512 MiB
        // for one member, and the row would be refused for another reason than the one it names.
        const PackageLimits unbounded{UINT64_MAX, UINT64_MAX};
        EXPECT_FALSE(ExtractInto(dir / "p.QVX", dir / "target", &error, unbounded)) << row.edge;
        EXPECT_NE(error.what.find(row.reason), std::string::npos) << row.edge << ": refused for " << error.what;
        EXPECT_EQ(testsupport::ListNames(dir / "target"), before) << row.edge;
        EXPECT_TRUE(fs::is_empty(dir / "outside")) << row.edge;
        // This name leads out of the temporary folder, where the listings cannot see it, so it is
        // looked for by its full path.
        EXPECT_FALSE(fs::exists("/tmp/vistrel-absolute-evil")) << row.edge;
        // The three are p.QVX, target and outside; a link made by the setup is in `before` and is
        // counted on both sides.
        EXPECT_EQ(testsupport::ListNames(dir.Path()).size(), 3u + before.size())
            << row.edge << ": a temporary file stayed";
    }
}

// A write or close that fails while a member is written is reported; the member it would
// replace keeps its bytes and no temporary file stays. (The package is streamed into its members:
// there is no inflated copy whose write could fail.)
TEST(CardPackageTest, FailedWriteOrCloseLeavesTheTargetUnchanged) {
    // The new member is as long as the old one, three bytes, so only comparing the bytes can tell
    // whether it was replaced.
    const std::vector<std::uint8_t> package = Compress(CardPackage::BuildContent({{"INITIAL.SH", 3}}, {'n', 'e', 'w'}));
    struct Row {
        const char* edge;
        FileFaultPlan plan;
        const char* reason;
    } rows[] = {
        {"member_write_fails", {.failingWrite = 1, .error = ENOSPC}, "member write failed"},
        {"member_close_fails", {.failingClose = 1}, "member write failed on close"},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        fs::create_directory(dir / "target");
        testsupport::WriteBytes(dir / "target" / "INITIAL.SH", {'o', 'l', 'd'});
        testsupport::WriteBytes(dir / "p.QVX", package);
        PackageError error;
        // Set up after the old member and the package are on disk, so that the extraction is what
        // meets the fault. It ends with the iteration, and the next row starts with its own plan.
        ScopedFileFault fault(row.plan);
        EXPECT_FALSE(ExtractInto(dir / "p.QVX", dir / "target", &error)) << row.edge;
        EXPECT_NE(error.what.find(row.reason), std::string::npos) << row.edge << ": " << error.what;
        // The system's error text must reach the caller as well as the step that failed. The close
        // row names no error, so the default of FileFaultPlan is expected there.
        EXPECT_NE(error.what.find(std::strerror(row.plan.error)), std::string::npos) << row.edge << ": " << error.what;
        EXPECT_EQ(testsupport::ReadBytes(dir / "target" / "INITIAL.SH"), (std::vector<std::uint8_t>{'o', 'l', 'd'}))
            << row.edge;
        EXPECT_EQ(testsupport::ListNames(dir.Path()),
                  (std::vector<std::string>{"p.QVX", "target", "target/INITIAL.SH"}))
            << row.edge;
    }
}

TEST(CardPackageTest, MoveWithoutOverwriteNeverReplaces) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "a", {1});
    testsupport::WriteBytes(dir / "b", {2});
    // A refused move must leave both sides alone: `a` is neither deleted nor emptied and `b` keeps
    // its own byte.
    EXPECT_FALSE(MoveWithoutOverwrite(dir / "a", dir / "b"));
    EXPECT_EQ(testsupport::ReadBytes(dir / "a"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(testsupport::ReadBytes(dir / "b"), std::vector<std::uint8_t>{2});
    // The same source moves once the target name is free, so it was the existing `b` that stopped
    // the first call. `a` must be gone afterwards, since a copy would leave it.
    EXPECT_TRUE(MoveWithoutOverwrite(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(testsupport::ReadBytes(dir / "c"), std::vector<std::uint8_t>{1});
}
