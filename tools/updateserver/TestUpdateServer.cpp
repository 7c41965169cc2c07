/*
 * Runs a Python HTTP server as a child process for tests and steers it through files. The
 * constructor starts the script and waits until a port number appears in a private work folder;
 * Url builds addresses from that port. Serve and SetRules write under the root folder, and
 * Requests reads the log whose path the script was given. The destructor stops the child before it
 * removes the work folder, and leaves the root folder in place.
 */
#include "TestUpdateServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace updateserver {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

TestUpdateServer::TestUpdateServer(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    char pattern[] = "/tmp/vistrel-updateserver-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    work_ = pattern;
    const std::string script = VISTREL_UPDATE_SERVER_SCRIPT;
    const std::string portFile = (work_ / "port").string();
    const std::string log = (work_ / "requests.log").string();
    std::ofstream(log).close();
    std::vector<std::string> args = {"python3",     script,   "--root", root_.string(),
                                     "--port-file", portFile, "--log",  log};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's output goes nowhere: it must not hold the test's output open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Tells the destructor that there is no child to stop.
        pid_ = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A missing or empty port file makes the read fail, and the loop tries again after 10 ms.
    // After 10 seconds it gives up with port_ unchanged; the child is then left for the
    // destructor.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0) {
            port_ = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestUpdateServer::~TestUpdateServer() {
    // The check matters because kill with 0 or -1 addresses many processes at once. waitpid then
    // collects the child, so no zombie is left and its files are no longer in use.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!work_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
    }
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TestUpdateServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestUpdateServer::Serve(const std::string& path, const std::string& bytes) const {
    // Leading slashes are cut off because joining root_ with an absolute path would discard root_:
    // "/a/b.bin" becomes a/b.bin below it. The path needs at least one other character, or substr
    // throws.
    const std::filesystem::path file = root_ / path.substr(path.find_first_not_of('/'));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void TestUpdateServer::SetRules(const std::vector<ServerRule>& rules) const {
    std::ostringstream json;
    json << "{";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const ServerRule& r = rules[i];
        json << (i ? "," : "") << JsonString(r.path) << ":{\"status\":" << r.status;
        if (r.hasBody) json << ",\"body\":" << JsonString(r.body);
        if (!r.location.empty()) json << ",\"location\":" << JsonString(r.location);
        // For announce, breakAfter and stallAfter a negative number means not set, so 0 is still
        // written as a real value.
        if (r.announce >= 0) json << ",\"announce\":" << r.announce;
        if (r.breakAfter >= 0) json << ",\"break_after\":" << r.breakAfter;
        if (r.delaySeconds > 0) json << ",\"delay\":" << r.delaySeconds;
        if (r.chunked) json << ",\"chunked\":true";
        if (r.trickleBytes > 0) json << ",\"trickle\":[" << r.trickleBytes << "," << r.trickleSeconds << "]";
        if (r.stallAfter >= 0) json << ",\"stall_after\":" << r.stallAfter;
        json << "}";
    }
    json << "}";
    // The rules are written beside their final place and then renamed over it, so a reader finds
    // either the old set or the whole new one. The temporary stream closes at the end of its
    // statement, before the rename.
    const std::filesystem::path tmp = root_ / ".rules.json.tmp";
    std::ofstream(tmp, std::ios::trunc) << json.str();
    std::filesystem::rename(tmp, root_ / ".rules.json");
}

std::vector<ServerRequest> TestUpdateServer::Requests() const {
    std::vector<ServerRequest> out;
    std::ifstream in(work_ / "requests.log");
    std::string line;
    // Reads the whole log anew on each call; a line holds the method, path and host parted by
    // tabs.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ServerRequest r;
        std::getline(fields, r.method, '\t');
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.host, '\t');
        out.push_back(r);
    }
    return out;
}

}  // namespace updateserver
