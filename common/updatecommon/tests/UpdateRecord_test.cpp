/*
 * Checks the record, address, version and package list functions with tables of inputs and
 * expected results. Each test walks its rows in a loop and names the current one with
 * SCOPED_TRACE, so a failure points to its row. Nothing is fetched or written: addresses are only
 * parsed, and the package list is read from a map that stands for the description's section. Many
 * rows come in pairs that sit on either side of a limit.
 */
#include "UpdateRecord.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(UpdateRecord, SplitsTheRecord) {
    struct Row {
        const char* name;
        std::string record;
        std::vector<std::string> parts;
    };
    // The built-in record is about 70 characters long, so its address, the last part, is kept. In
    // the 204-character row the scan stores "k" and "1" and then reaches 128 inside the run of x,
    // which is dropped.
    const Row rows[] = {
        {"built-in record",
         std::string("VistrelDravik 1.2 ") + vistrel::kUpdateDescriptionAddress,
         {"VistrelDravik", "1.2", vistrel::kUpdateDescriptionAddress}},
        {"two blanks keep the second", "a  b", {"a", " b"}},
        {"blank at the end", "a b ", {"a", "b", ""}},
        {"empty", "", {}},
        {"longer than 128 loses its last part", "k 1 " + std::string(200, 'x'), {"k", "1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vistrel::SplitUpdateRecord(row.record), row.parts);
    }
}

TEST(UpdateRecord, ParsesOnlyHttpAddresses) {
    struct Row {
        const char* name;
        const char* address;
        bool ok;
        const char* host;
        int port;
        const char* object;
    };
    // The https row has its scheme in capitals and no port, so it covers both the lower-casing and
    // the default of 443.
    const Row rows[] = {
        {"built-in", vistrel::kUpdateDescriptionAddress, true, "update.vistrel.example", 80, "/zol/update/Update.ini"},
        {"port", "http://127.0.0.1:8123/zol/update/Update.ini", true, "127.0.0.1", 8123, "/zol/update/Update.ini"},
        {"https", "HTTPS://h.example/x", true, "h.example", 443, "/x"},
        {"ftp", "ftp://h.example/x", false, "", 0, ""},
        {"file", "file:///etc/passwd", false, "", 0, ""},
        {"user name", "http://u:p@h.example/x", false, "", 0, ""},
        {"bad port", "http://h.example:99999/x", false, "", 0, ""},
        {"no scheme", "h.example/x", false, "", 0, ""},
        {"blank", "http://h.example/a b", false, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const vistrel::UpdateAddress a = vistrel::ParseUpdateAddress(row.address);
        EXPECT_EQ(a.ok, row.ok);
        // The other fields are compared only for accepted addresses, so the empty host, port 0 and
        // empty object in the refused rows are fillers.
        if (row.ok) {
            EXPECT_EQ(a.host, row.host);
            EXPECT_EQ(a.port, row.port);
            EXPECT_EQ(a.object, row.object);
        }
    }
}

TEST(UpdateRecord, ComparesVersionsAsDecimalNumbers) {
    struct Row {
        const char* server;
        const char* local;
        bool newer;
    };
    // Versions count as decimal numbers, not part by part: "1.10" is 1.1 and so older than "1.2",
    // and "1.2.7" reads as 1.2, which is equal and not newer. "2.0 beta" and ".9" would win by
    // their numbers but are not plain versions.
    const Row rows[] = {
        {"1.3", "1.2", true},       {"1.10", "1.2", false},   {"1.2", "1.2", false}, {"2", "1.2", true},
        {"2.0 beta", "1.2", false}, {"9/../x", "1.2", false}, {"", "1.2", false},    {".9", "0.1", false},
        {"1.3", "0.0", true},       {"1.2.7", "1.2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.server) + " against " + row.local);
        EXPECT_EQ(vistrel::IsNewerVersion(row.server, row.local), row.newer);
    }
}

TEST(UpdateRecord, VersionsLongerThanAFileNamePartAreNotVersions) {
    struct Row {
        const char* name;
        std::string server;
        bool newer;
    };
    // "2." and 30 digits make exactly the 32 characters allowed; one digit more is refused.
    const Row rows[] = {
        {"32 characters", "2." + std::string(30, '1'), true},
        {"33 characters", "2." + std::string(31, '1'), false},
        {"400 characters", "2." + std::string(398, '0'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vistrel::IsPlainVersion(row.server), row.newer);
        // All three texts start with 2 and would beat 1.2 by number, so the length alone decides
        // and one expected value serves both functions.
        EXPECT_EQ(vistrel::IsNewerVersion(row.server, "1.2"), row.newer);
    }
}

TEST(UpdateRecord, TestAddressOnlyOnLoopback) {
    struct Row {
        const char* address;
        bool accepted;
    };
    // Names are never resolved, so "localhost" is refused as well. "127.0.0.1.example.com" begins
    // with four good numbers but fails at the "e", "127.0.0" has only three, and "0127" has a
    // digit too many.
    const Row rows[] = {
        {"http://127.0.0.1:8123/zol/update/Update.ini", true},
        {"http://127.9.8.7/x", true},
        {"http://128.0.0.1/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://example.com/x", false},
        {"http://localhost/x", false},
        {"https://127.0.0.1/x", false},
        {"http://127.0.0.256/x", false},
        {"http://127.0.0/x", false},
        {"http://0127.0.0.1/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(vistrel::IsLoopbackTestAddress(row.address), row.accepted);
    }
}

TEST(UpdateRecord, PackageFileNameIsTheLastPathPart) {
    struct Row {
        const char* address;
        const char* name;
    };
    // An empty name stands for both an address that ends in "/" and one that is refused, as the
    // last two rows show.
    const Row rows[] = {
        {"http://h.example/p/VistrelV1.3.QVX", "VistrelV1.3.QVX"},
        {"http://h.example/p/a.QVX?x=/b.QVX", "a.QVX"},
        {"http://h.example:81/a.QVX", "a.QVX"},
        {"http://h.example/p/", ""},
        {"ftp://h.example/a.QVX", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(vistrel::PackageFileName(row.address), row.name);
    }
}

// A text of the shape of a signature (64 bytes in base64), different for each n.
std::string Sig(int n) { return std::string(85, static_cast<char>('B' + n % 24)) + "A=="; }

TEST(UpdateRecord, PackageListIsBoundedAndNamesEachFileOnce) {
    using Keys = std::map<std::string, std::string>;
    // Builds a description of count packages numbered from 0, with different names and signatures,
    // so that nothing but the count or a key removed later can get it refused.
    auto files = [](int count) {
        Keys keys;
        for (int n = 0; n < count; ++n) {
            keys["FILE" + std::to_string(n)] = "http://h.example/p/" + std::to_string(n) + ".QVX";
            keys["SIG" + std::to_string(n)] = Sig(n);
        }
        return keys;
    };
    // Builds a description with a single package, so a refusal can come only from this address or
    // this signature.
    auto one = [](const std::string& address, const std::string& signature) {
        return Keys{{"FILE0", address}, {"SIG0", signature}};
    };
    struct Row {
        const char* name;
        Keys keys;
        std::size_t listed;   // packages taken when the list is accepted
        const char* refusal;  // part of the reason, nullptr: accepted
    };
    // The signature rows each break one condition. 84 characters and "==" are too short, 87 and
    // "=" have the right length but the wrong padding, and a "B" before the padding has the value
    // 1, which sets a bit beyond the 64 bytes.
    const Row rows[] = {
        {"none", {}, 0, "lists no package"},
        {"an empty FILE0", one("", Sig(0)), 0, "lists no package"},
        {"one package", one("https://h.example/p/a.QVX", Sig(0)), 1, nullptr},
        {"an ftp address", one("ftp://h.example/p/a.QVX", Sig(0)), 0, "not an http or https address"},
        {"an address that names no file", one("http://h.example/p/", Sig(0)), 0, "not an http or https address"},
        {"a file path", one("/srv/p/a.QVX", Sig(0)), 0, "not an http or https address"},
        {"no signature", Keys{{"FILE0", "http://h.example/p/a.QVX"}}, 0, "a.QVX has no valid signature"},
        {"a signature of 63 bytes", one("http://h.example/p/a.QVX", std::string(84, 'A') + "=="), 0,
         "no valid signature"},
        {"a signature of 65 bytes", one("http://h.example/p/a.QVX", std::string(87, 'A') + "="), 0,
         "no valid signature"},
        {"bits beyond the 64 bytes", one("http://h.example/p/a.QVX", std::string(85, 'A') + "B=="), 0,
         "no valid signature"},
        {"not base64", one("http://h.example/p/a.QVX", std::string(85, '*') + "A=="), 0, "no valid signature"},
        {"without padding", one("http://h.example/p/a.QVX", std::string(86, 'A')), 0, "no valid signature"},
        {"the second one unsigned",
         [&] {
             // The first package stays valid, so this row shows that one bad entry refuses the
             // whole list instead of shortening it.
             Keys k = files(2);
             k.erase("SIG1");
             return k;
         }(),
         0, "1.QVX has no valid signature"},
        {"16 packages", files(16), 16, nullptr},
        {"17 packages", files(17), 0, "more than 16 packages"},
        {"the list ends at the first gap",
         [&] {
             // Reading stops at the missing FILE3 with packages 0 to 2 taken. The later keys are
             // not looked at, so the 17 files do not break the limit of 16.
             Keys k = files(17);
             k.erase("FILE3");
             return k;
         }(),
         3, nullptr},
        {"one address twice",
         {{"FILE0", "http://h.example/p/a.QVX"},
          {"SIG0", Sig(0)},
          {"FILE1", "http://h.example/p/a.QVX"},
          {"SIG1", Sig(1)}},
         0,
         "a.QVX twice"},
        {"one name at two places",
         {{"FILE0", "http://h.example/p/a.QVX"},
          {"SIG0", Sig(0)},
          {"FILE1", "http://mirror.example/q/a.QVX?x=1"},
          {"SIG1", Sig(1)}},
         0,
         "a.QVX twice"},
        {"names that differ in case",
         {{"FILE0", "http://h.example/a.QVX"}, {"SIG0", Sig(0)}, {"FILE1", "http://h.example/A.QVX"}, {"SIG1", Sig(1)}},
         2,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const auto list = vistrel::ReadPackageList(
            [&](const std::string& key) {
                // ReadPackageList expects an empty string for a missing key, and that is what ends
                // the list or marks a missing signature.
                const auto it = row.keys.find(key);
                return it == row.keys.end() ? std::string() : it->second;
            },
            &why);
        if (row.refusal) {
            EXPECT_FALSE(list);
            // The reason is matched in part only, but it names the package where there is one, so
            // the refusal must come from the intended entry.
            EXPECT_NE(why.find(row.refusal), std::string::npos) << why;
            continue;
        }
        // ASSERT leaves the test here when there is no list, because the lines below read through
        // it.
        ASSERT_TRUE(list) << why;
        ASSERT_EQ(list->size(), row.listed);
        // A list of two or more must hold SIG1 beside the second address. Since Sig(0) and Sig(1)
        // differ, a mixed-up pairing would show.
        if (row.listed > 1) {
            EXPECT_EQ((*list)[1].signature, Sig(1));
        }
    }
}

}  // namespace
