// The configure step's check of the publisher key: the repository's test key is refused by its
// text, under any path, unless the build is told to trust it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

namespace {

struct KeyRow {
    std::string name;
    std::string keyText;  // "" : the test key's own text
    bool trusted;         // -DVISTREL_TRUST_TEST_UPDATE_KEY=ON
    bool accepted;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class UpdateKeyConfigure : public ::testing::TestWithParam<KeyRow> {};

TEST_P(UpdateKeyConfigure, RefusesTheTestKeyByItsTextUnlessTrusted) {
    const KeyRow& row = GetParam();
    testsupport::TempDir folder("vistrel-update-key");
    std::string text = row.keyText;
    if (text.empty()) {
        std::ifstream in(TEST_PUBLIC_KEY);
        std::getline(in, text);
    }
    // A copy under another name and folder, with a blank added at its end.
    const std::string key = folder.File("publisher.key");
    std::ofstream(key) << text << " \n";
    std::string out;
    const int status = testsupport::RunCommand(
        std::string(VISTREL_CMAKE) + " -DVISTREL_UPDATE_PUBLIC_KEY_FILE=" + testsupport::Quote(key) +
            (row.trusted ? " -DVISTREL_TRUST_TEST_UPDATE_KEY=ON" : "") + " -P " + UPDATE_KEY_SCRIPT + " 2>&1",
        out);
    EXPECT_EQ(status == 0, row.accepted) << out;
    if (!row.accepted) EXPECT_NE(out.find("holds the test key"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Keys, UpdateKeyConfigure,
                         ::testing::Values(KeyRow{"CopyOfTheTestKeyElsewhere", "", false, false},
                                           KeyRow{"CopyOfTheTestKeyTrusted", "", true, true},
                                           KeyRow{"AnotherKey", "Pv7mGxgqvVYv0XfAjnSgAJXcbMY0V6x8Jd1P0kvRkzo=", false,
                                                  true}),
                         ::testing::PrintToStringParamName());

}  // namespace
