/*
 * Runs HttpGetToFile against a local test server that misbehaves in a different way for each row
 * of a table. A row pairs a server rule with the fetch bounds and the status they must lead to.
 * The loop installs the rule, fetches the same path to the same target file and then checks the
 * status, sometimes the reason, and what is left on disk. An address with another scheme is tried
 * last, outside the table.
 */
#include "HttpFetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "updateserver/TestUpdateServer.h"

namespace fs = std::filesystem;
using updateserver::ServerRule;
using vistrel::FetchStatus;

namespace {

TEST(HttpFetch, CountsOnlyAWholeStatus200Body) {
    char pattern[] = "/tmp/vistrel-fetch-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern must be a writable array and holds
    // the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    updateserver::TestUpdateServer server(base / "www");
    ASSERT_TRUE(server.Running());
    // The rows are built around these 5000 bytes: 5000 is a bound just met and 4999 one just
    // passed, an announced 6000 is more than arrives, and a break after 100 cuts the body short.
    const std::string body(5000, 'p');
    server.Serve("/p.QVX", body);

    // The fields after status have defaults, so a row that does not test timing can stop there.
    struct Row {
        const char* name;
        ServerRule rule;
        std::uint64_t maxBytes;
        FetchStatus status;
        long stallMs = 0;  // the bounds of a package transfer, shortened
        std::uint64_t minBytesPerSecond = 0;
        long slackMs = 0;
        const char* detail = nullptr;  // part of the reason
    };
    // Starts from the default rule for the one path under test, so a row states only how the
    // server departs from a normal answer.
    auto rule = [](auto change) {
        ServerRule r;
        r.path = "/p.QVX";
        change(r);
        return r;
    };
    const Row rows[] = {
        {"whole body", rule([](ServerRule&) {}), 1 << 20, FetchStatus::Ok},
        {"403", rule([](ServerRule& r) { r.status = 403; }), 1 << 20, FetchStatus::HttpStatus},
        {"500", rule([](ServerRule& r) { r.status = 500; }), 1 << 20, FetchStatus::HttpStatus},
        {"301 not followed", rule([](ServerRule& r) {
             r.status = 301;
             r.location = "/p.QVX";
         }),
         1 << 20, FetchStatus::HttpStatus},
        {"announces more than it sends", rule([](ServerRule& r) { r.announce = 6000; }), 1 << 20,
         FetchStatus::WrongLength},
        {"connection cut", rule([](ServerRule& r) { r.breakAfter = 100; }), 1 << 20, FetchStatus::WrongLength},
        {"over the bound", rule([](ServerRule&) {}), 4999, FetchStatus::TooLarge},
        {"announced over the bound", rule([](ServerRule& r) { r.announce = 1 << 30; }), 1 << 20, FetchStatus::TooLarge},
        {"chunks without a length, exactly the bound", rule([](ServerRule& r) { r.chunked = true; }), 5000,
         FetchStatus::Ok},
        {"chunks without a length, the last one over the bound", rule([](ServerRule& r) { r.chunked = true; }), 4999,
         FetchStatus::TooLarge},
        // The stall judgement itself ends these, not the bound on the whole transfer.
        {"silent after the headers", rule([](ServerRule& r) { r.stallAfter = 0; }), 1 << 20, FetchStatus::TimedOut,
         1000, 0, 0, "fewer than 1024 bytes arrived in 1 s"},
        {"silent after 100 bytes", rule([](ServerRule& r) { r.stallAfter = 100; }), 1 << 20, FetchStatus::TimedOut,
         1000, 0, 0, "fewer than 1024 bytes arrived in 1 s"},
        {"slower than the rate allows", rule([](ServerRule& r) {
             // 500 bytes every 0.25 s make about 2000 bytes a second: enough for the 1024 bytes of
             // the stall window, but far below the 64 KiB a second asked for here.
             r.trickleBytes = 500;
             r.trickleSeconds = 0.25;
         }),
         1 << 20, FetchStatus::TimedOut, 1000, 64 * 1024, 500},
        // 500 bytes every 0.6 s never make 1 KiB in a window of 1 s: stalled when the first window
        // ends, with the first two pieces in.
        {"a steady trickle below the stall bytes", rule([](ServerRule& r) {
             r.trickleBytes = 500;
             r.trickleSeconds = 0.6;
         }),
         1 << 20, FetchStatus::TimedOut, 1000, 0, 0, "fewer than 1024 bytes arrived in 1 s"},
        {"steady pieces within the bounds", rule([](ServerRule& r) {
             // Two pieces of 2500 bytes make up the whole body, so it is complete long before the
             // 1 s stall window or the 2000 ms of slack runs out.
             r.trickleBytes = 2500;
             r.trickleSeconds = 0.05;
         }),
         1 << 20, FetchStatus::Ok, 1000, 64 * 1024, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.SetRules({row.rule});
        // All rows share this target, so a row that follows a successful one starts with a file
        // already in place.
        const fs::path target = base / "out.bin";
        vistrel::FetchOptions options;
        options.maxBytes = row.maxBytes;
        options.stallMs = row.stallMs;
        options.minBytesPerSecond = row.minBytesPerSecond;
        options.slackMs = row.slackMs;
        const vistrel::FetchResult r = vistrel::HttpGetToFile(server.Url("/p.QVX"), target, options);
        EXPECT_EQ(r.status, row.status) << r.detail;
        if (row.detail) {
            EXPECT_NE(r.detail.find(row.detail), std::string::npos) << r.detail;
            // The slowest steady row has two pieces of 500 bytes in by the end of its first
            // window. More than 1000 bytes would mean that the fetch waited longer.
            EXPECT_LE(r.bytes, 1000u) << "ended in the first window";
        }
        if (row.status == FetchStatus::Ok) {
            std::ifstream in(target, std::ios::binary);
            std::ostringstream got;
            got << in.rdbuf();
            EXPECT_EQ(got.str(), body);
        } else {
            // This covers the file of an earlier successful row too: the 403 row runs right after
            // the whole body was stored, and out.bin must be gone afterwards.
            EXPECT_FALSE(fs::exists(target));  // nothing half-written stays
        }
    }
    EXPECT_EQ(vistrel::HttpGetToFile("file:///etc/passwd", base / "x", {}).status, FetchStatus::BadAddress);
    fs::remove_all(base);
}

}  // namespace
