#pragma once
// Helpers for tests that play through SDL's drivers: an environment variable set for a scope
// (the driver and its files), and a comparison of what a sound device played with the sound
// that was written to it: the written samples must be heard in order, with nothing changed or
// lost, where runs that only repeat the sample heard last (a held level while nothing new was
// written) may come before, between and after them. Shared by the sound device tests and the
// recording engine's tests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

namespace soundtest {

inline std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

inline std::vector<std::int16_t> ReadRawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ToSamples(bytes);
}

struct Match {
    bool ok = false;
    std::size_t matched = 0;  // written samples heard
    std::string why;
};

// heard starts at its first sample (the level held before anything was written, usually 0).
inline Match MatchWithHeldGaps(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& written) {
    Match result;
    std::int16_t held = heard.empty() ? 0 : heard.front();
    std::size_t j = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (j < written.size() && heard[i] == written[j]) {
            held = heard[i];
            ++j;
        } else if (heard[i] != held) {
            std::ostringstream why;
            why << "heard sample " << i << " = " << heard[i] << ", expected written sample " << j << " = "
                << (j < written.size() ? written[j] : 0) << " or the held level " << held;
            result.why = why.str();
            result.matched = j;
            return result;
        }
    }
    result.ok = true;
    result.matched = j;
    return result;
}

}  // namespace soundtest
