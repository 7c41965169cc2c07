#include "UpdateRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateRecord, SplitsTheRecord) {
    struct Row {
        const char* name;
        std::string record;
        std::vector<std::string> parts;
    };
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

TEST(UpdateRecord, TestAddressOnlyOnLoopback) {
    struct Row {
        const char* address;
        bool accepted;
    };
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

}  // namespace
