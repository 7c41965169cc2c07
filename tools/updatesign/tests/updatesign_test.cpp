// The signing tool says what a description needs before it signs: a [VistrelDravik] section with
// a VERSION of digits and dots and the FILEn addresses of the packages it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct SignRow {
    const char* name;
    const char* description;  // Update.ini as the publisher wrote it
    int exitCode;
    const char* says;  // what the error output holds
};
// gtest finds this overload by argument-dependent lookup and prints the row's name in a failure
// report instead of the struct's raw bytes.
void PrintTo(const SignRow& row, std::ostream* os) { *os << row.name; }
class UpdateSign : public ::testing::TestWithParam<SignRow> {};

TEST_P(UpdateSign, SaysWhatTheDescriptionNeeds) {
    const SignRow& row = GetParam();
    testsupport::TempDir dir("updatesign");
    const fs::path root = dir.Path();
    const std::string tool = VISTREL_UPDATESIGN;
    std::string out;
    // The sign command reads the secret file before it looks at Update.ini, so without a real key
    // every row would fail for the key and never reach the description.
    ASSERT_EQ(testsupport::RunCommand(
                  tool + " keygen '" + (root / "secret").string() + "' '" + (root / "public").string() + "' 2>&1", out),
              0)
        << out;
    std::ofstream(root / "Update.ini") << row.description;
    // Any bytes do: the package is read only after VERSION and FILE0 were accepted, so just the
    // complete description gets as far as signing them.
    std::ofstream(root / "pkg.QVX") << "package bytes";
    const int code =
        testsupport::RunCommand(tool + " sign '" + (root / "secret").string() + "' '" + (root / "Update.ini").string() +
                                    "' '" + (root / "pkg.QVX").string() + "' 2>&1",
                                out);
    EXPECT_EQ(code, row.exitCode) << out;
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
}
// The rows follow the order of the tool's checks: VERSION present, VERSION well formed, FILE0
// usable. The first row does hold a VERSION, but under [Other], which the tool does not read, so
// it counts as absent. Row names become test names and so keep to letters, digits and underscores,
// as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateSign,
    ::testing::Values(SignRow{"no_product_section", "[Other]\nVERSION=1.3\nFILE0=http://example.com/pkg.QVX\n", 1,
                              "must hold a [VistrelDravik] section with VERSION"},
                      SignRow{"section_without_version", "[VistrelDravik]\nFILE0=http://example.com/pkg.QVX\n", 1,
                              "has no VERSION in a [VistrelDravik] section"},
                      SignRow{"version_not_digits_and_dots",
                              "[VistrelDravik]\nVERSION=1.3b\nFILE0=http://example.com/pkg.QVX\n", 1,
                              "VERSION in [VistrelDravik] must be digits and dots"},
                      SignRow{"no_file_address", "[VistrelDravik]\nVERSION=1.3\n", 1,
                              "FILE0 in [VistrelDravik] is missing or is not the http address of a file"},
                      SignRow{"complete_description_is_signed",
                              "[VistrelDravik]\nVERSION=1.3\nFILE0=http://example.com/pkg.QVX\n", 0, ""}),
    [](const ::testing::TestParamInfo<SignRow>& info) { return std::string(info.param.name); });

}  // namespace
