#pragma once
// The test update server of the update check's and the updater's tests: update_server.py
// (beside this file) run as a child process on 127.0.0.1, serving a folder of the test's own.
// Tests give single paths chosen answers (status, redirect, wrong length, broken connection,
// delay, chunks without a length, a slow or a stalled body) and read back the requests the server received. Test thread
// only.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace updateserver {

struct ServerRule {
    std::string path;  // the request path it answers
    int status = 200;
    std::string body;  // used when hasBody
    bool hasBody = false;
    std::string location;       // a Location header when not empty
    long long announce = -1;    // Content-Length to announce instead of the true one
    long long breakAfter = -1;  // bytes sent before the connection is cut
    double delaySeconds = 0;
    bool chunked = false;        // chunked transfer encoding, no Content-Length
    long long trickleBytes = 0;  // when > 0: the body sent in pieces of this many bytes ...
    double trickleSeconds = 0;   // ... one every this many seconds
    long long stallAfter = -1;   // bytes sent before the server falls silent (connection kept)
};

struct ServerRequest {
    std::string method;
    std::string path;
    std::string host;
};

// The whole file, empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

class TestUpdateServer {
public:
    // Starts the server on a free port, serving `root` (created when missing). Fails the test
    // (gtest assertion in Start) when it does not come up within ten seconds.
    explicit TestUpdateServer(std::filesystem::path root);
    ~TestUpdateServer();
    TestUpdateServer(const TestUpdateServer&) = delete;
    TestUpdateServer& operator=(const TestUpdateServer&) = delete;

    bool Running() const { return port_ != 0; }
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;
    const std::filesystem::path& Root() const { return root_; }

    // Writes a file to serve under path (leading "/").
    void Serve(const std::string& path, const std::string& bytes) const;
    // Replaces every rule.
    void SetRules(const std::vector<ServerRule>& rules) const;
    std::vector<ServerRequest> Requests() const;

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace updateserver
