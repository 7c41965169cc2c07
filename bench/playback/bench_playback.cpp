// bench_playback: processor time of the real program playing a recording, beside paced ffmpeg
// doing the same work. The release Vistrel runs under Xvfb as a user drives it: play, "From
// Disk", the ring's first file typed into the file chooser, the sound button pressed (SDL's
// dummy driver), and on the larger screen the window resized to the whole screen (there is no
// window manager to maximise it; the window starts at 1024 x 768 at the top left, which is the
// whole of the smaller screen). The program's status tick prints the pictures shown and decoded
// so far (VISTREL_TEST_PICTURE_COUNTS); the playback window runs from the first tick after that
// set-up, which comes after the first picture, to the tick N seconds later. Over that window the
// whole process's CPU (utime + stime of /proc/<pid>/stat) and each thread's (by its name) are
// taken.
//
// Beside it, round by round and alternating which side goes first, ffmpeg paced to real time on
// the ring's own stream (the encoder's stream before its plane headers were rewritten for the
// player's table header, which ffmpeg does not take; the macroblock data is the same) and the
// ring's sound taken out of its audio blocks:
//   ffmpeg -re -threads 1 -filter_threads 1 -f m4v -i ES -re -f s16le -ar 8000 -ac 1 -i PCM
//     -map 0:v -map 1:a -vf scale=<pane>:flags=neighbor,format=bgra -c:a pcm_s16le -t N -f null -
// and the lighter one that only decodes and doubles (scale=720:576, no sound). Their CPU is the
// child's rusage. Both sides run pinned to the same cores (taskset); the X server is not pinned
// and its time is not counted.
//
// Goals, for the 1024 x 768 and the 1280 x 1024 screen: the program's CPU at most 0.6 times
// paced ffmpeg's for the same work, with every decodable picture shown in every round.
// Options (unknown ones are ignored): "--rounds N" (at least 5), "--seconds S" (default 20),
// "--cpus LIST" (taskset's list; default the two highest-numbered cores). The ring is written
// once into $BENCH_DIR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/BenchSupport.h"
#include "rec/RecBlock.h"
#include "rec/RecRingInfo.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"
#include "testsupport/Process.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Capture;

constexpr int kFps = 25;
constexpr int kBitRateKbps = 2000;
constexpr double kGoalRatio = 0.6;
// Seconds of recording beyond the measured ones: the start, the file chooser, the sound button
// and the resize come first.
constexpr int kSpareSeconds = 40;
// Watchdogs of the waits for the program; far above what a loaded machine needs.
constexpr std::chrono::seconds kWatchdog{60};

// Places in the main window at its starting size of 1024 x 768 (at the top left of the screen).
constexpr int kPlayX = 834, kPlayY = 663;          // play button
constexpr int kFromDiskX = 894, kFromDiskY = 696;  // second item of the menu the play button opens
constexpr int kSoundX = 984, kSoundY = 690;        // sound button

// Starts `args` with the environment plus `extraEnv`, standard input from /dev/null, standard
// output to /dev/null when `quiet`, and standard error into `errPipe` when it is not -1.
pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, bool quiet,
            int errPipe = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errPipe >= 0) posix_spawn_file_actions_adddup2(&actions, errPipe, 2);
    const pid_t pid = testsupport::Spawn(args, extraEnv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The words of a command line without quoting.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// ---- The ring, its stream and its sound ----

struct Fixture {
    std::string recFile;  // the file the user opens
    std::string stream;   // the elementary stream for ffmpeg, with its VOL header
    std::string pcm;      // the ring's sound, 8000 samples a second, 16-bit mono
};

Fixture MakeFixture(int seconds) {
    recfixture::RecorderLikeOptions options;
    options.videoMode = VIDEO_MODE_PAL_FIELD;
    options.seconds = seconds;
    options.bitRateKbps = kBitRateKbps;
    std::string error;
    std::printf("encoding %d s of a %d kbit/s 720x288 stream ...\n", seconds, kBitRateKbps);
    std::fflush(stdout);
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    if (planes.empty()) {
        std::fprintf(stderr, "bench_playback: cannot make the stream: %s\n", error.c_str());
        std::exit(1);
    }
    // The stream's bytes of one second in each recorded second, sound and a GPS line beside.
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 2;
    spec.videoBlocksPerSecond = static_cast<int>((planes.size() / seconds + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE);
    spec.recordedBlocks = static_cast<std::int64_t>(spec.videoBlocksPerSecond + 3) * seconds;
    spec.blocksPerFile = static_cast<int>(spec.recordedBlocks);
    spec.video = planes;
    spec.modes = {recfixture::ModeChange{0, 129}};
    const std::string folder =
        recfixture::WriteRingOnce(spec, "playback-ring-" + std::to_string(seconds) + "s", &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_playback: %s\n", error.c_str());
        std::exit(1);
    }
    Fixture fixture;
    fixture.recFile = fs::absolute(folder + "/" + recfixture::RingMemberName(1, spec.fileCount)).string();

    // The encoder's own stream: the one the ring's planes were rewritten from.
    const auto source = recfixture::EncodeRecorderLikeSource(options, &error);
    fixture.stream = fs::absolute(folder + "/stream.m4v").string();
    std::ofstream(fixture.stream, std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));

    // The sound: the payloads of the ring's audio blocks in order (the ring has not wrapped).
    fixture.pcm = fs::absolute(folder + "/sound.pcm").string();
    std::ofstream pcm(fixture.pcm, std::ios::binary);
    for (int k = 1; k <= spec.fileCount; ++k) {
        std::ifstream in(folder + "/" + recfixture::RingMemberName(k, spec.fileCount), std::ios::binary);
        RecBlock block;
        while (in.read(reinterpret_cast<char*>(block.bytes.data()), REC_BLOCK_SIZE)) {
            if (!IsValidRecBlock(block) || block.Type() != REC_BLOCK_AUDIO) continue;
            pcm.write(reinterpret_cast<const char*>(block.Payload().data()), REC_PAYLOAD_SIZE);
        }
    }
    return fixture;
}

// ---- Processor time of a running process ----

struct ThreadTime {
    std::string name;
    long long ticks = 0;
};

// utime + stime (clock ticks) from a /proc stat file, and the name between its parentheses.
std::optional<ThreadTime> ReadStat(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // After the name: state (field 3) ... utime (field 14), stime (field 15).
    if (fields.size() < 13) return std::nullopt;
    return ThreadTime{line.substr(open + 1, close - open - 1), std::stoll(fields[11]) + std::stoll(fields[12])};
}

struct ProcessTimes {
    long long ticks = 0;
    std::map<int, ThreadTime> threads;  // by thread id
};

ProcessTimes ReadProcess(pid_t pid) {
    ProcessTimes times;
    const std::string base = "/proc/" + std::to_string(pid);
    if (const auto whole = ReadStat(base + "/stat")) times.ticks = whole->ticks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base + "/task", ec))
        if (const auto thread = ReadStat(entry.path().string() + "/stat"))
            times.threads[std::atoi(entry.path().filename().c_str())] = *thread;
    return times;
}

// ---- The program's status ticks ----

struct Tick {
    long long shown = 0, decoded = 0;
    bool sound = false;
    int paneWidth = 0, paneHeight = 0;
};

class TickReader {
public:
    explicit TickReader(int fd) : m_fd(fd) {}
    // The next status tick; nothing when the program ended or fell silent. Other lines of the
    // program's standard error are passed on.
    std::optional<Tick> Next() {
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                Tick tick;
                int sound = 0;
                if (std::sscanf(line.c_str(), "pictures: shown %lld decoded %lld sound %d pane %dx%d", &tick.shown,
                                &tick.decoded, &sound, &tick.paneWidth, &tick.paneHeight) == 5) {
                    tick.sound = sound != 0;
                    return tick;
                }
                std::fprintf(stderr, "  Vistrel: %s\n", line.c_str());
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWatchdog).count())) != 1) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    std::string m_buffer;
};

// ---- One round of each side ----

struct ProgramRound {
    bool ok = false;
    std::string failure;
    double cpuSeconds = 0, wallSeconds = 0;
    long long shown = 0, decodable = 0;
    int paneWidth = 0, paneHeight = 0;
    std::vector<std::pair<std::string, double>> threads;  // CPU seconds by thread name, highest first
    double Share() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
};

class Program {
public:
    Program(const testsupport::XServer& x, std::string folder, std::string cpus, int width, int height)
        : m_x(x),
          m_folder(std::move(folder)),
          m_cpus(std::move(cpus)),
          m_width(width),
          m_height(height),
          m_xdo("DISPLAY=" + x.Display() + " xdotool ") {}

    ProgramRound Play(const Fixture& fixture, int seconds) {
        ProgramRound round;
        const fs::path base = m_folder;
        fs::remove_all(base);
        fs::create_directories(base / "run");
        fs::permissions(base / "run", fs::perms::owner_all);
        fs::create_directories(base / "home" / ".config");
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        fs::copy_file(bin / "Vistrel", base / "Vistrel");
        fs::copy_file(bin / "libMapvane.so", base / "libMapvane.so");
        const std::vector<std::string> env = {"DISPLAY=" + m_x.Display(),
                                              "QT_QPA_PLATFORM=xcb",
                                              "XDG_RUNTIME_DIR=" + (base / "run").string(),
                                              "HOME=" + (base / "home").string(),
                                              "XDG_CONFIG_HOME=" + (base / "home" / ".config").string(),
                                              "VISTREL_TEST_NETWORK=offline",
                                              "SDL_AUDIODRIVER=dummy",
                                              "VISTREL_TEST_PICTURE_COUNTS=1"};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            round.failure = "no pipe";
            return round;
        }
        const pid_t pid = Start({"/usr/bin/taskset", "-c", m_cpus, (base / "Vistrel").string()}, env, true, fds[1]);
        close(fds[1]);
        if (pid <= 0) {
            close(fds[0]);
            round.failure = "the program did not start";
            return round;
        }
        TickReader ticks(fds[0]);
        round.failure = Drive(pid, ticks, fixture, seconds, round);
        round.ok = round.failure.empty();
        kill(pid, SIGTERM);
        if (testsupport::WaitExit(pid, kWatchdog) < 0) {
            kill(pid, SIGKILL);
            testsupport::WaitExit(pid, kWatchdog);
        }
        close(fds[0]);
        return round;
    }

private:
    std::string Window(const std::string& name) const {
        return Capture(m_xdo + "search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1");
    }
    void Click(const std::string& window, int x, int y) const {
        Capture(m_xdo + "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
    }
    // Repeats `act` every two seconds until `done` holds; false when the watchdog ran out.
    static bool Until(const std::function<bool()>& done, const std::function<void()>& act) {
        const auto end = Clock::now() + kWatchdog;
        for (int round = 0; Clock::now() < end; ++round) {
            if (done()) return true;
            if (round % 20 == 0) act();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

    // The user's steps up to the playback window, then the window itself; the failure, or "".
    std::string Drive(pid_t pid, TickReader& ticks, const Fixture& fixture, int seconds, ProgramRound& round) {
        std::string main;
        if (!Until([&] { return !(main = Window("Vistrel")).empty(); }, [] {})) return "no main window";
        // Play, "From Disk", the ring's first file.
        if (!Until([&] { return !Window("Open").empty(); },
                   [&] {
                       Click(main, kPlayX, kPlayY);
                       Capture(m_xdo + "mousemove " + std::to_string(kFromDiskX) + " " + std::to_string(kFromDiskY) +
                               " click 1");
                   }))
            return "no file chooser";
        const std::string chooser = Window("Open");
        Capture(m_xdo + "windowfocus --sync " + chooser);
        Capture(m_xdo + "type --delay 5 '" + fixture.recFile + "'");
        Capture(m_xdo + "key Return");
        if (!Until([&] { return Window("Open").empty(); }, [] {})) return "the file chooser stays";

        // The first picture, then the sound switched on (a press shows by the next tick).
        std::optional<Tick> tick;
        while ((tick = ticks.Next()) && tick->shown == 0) {}
        if (!tick) return "no picture shown";
        for (int waited = 0; tick && !tick->sound; tick = ticks.Next(), ++waited)
            if (waited % 3 == 0) Click(main, kSoundX, kSoundY);
        if (!tick) return "the sound button did not switch the sound on";
        if (m_width != 1024 || m_height != 768) {
            Capture(m_xdo + "windowsize " + main + " " + std::to_string(m_width) + " " + std::to_string(m_height));
            for (int waited = 0; tick && tick->paneWidth != m_width - 235 && waited < 30; ++waited) tick = ticks.Next();
            if (!tick || tick->paneWidth != m_width - 235) return "the window did not take the screen's size";
        }

        // The playback window: from the next tick to the one `seconds` later.
        tick = ticks.Next();
        if (!tick) return "the program fell silent";
        const Tick first = *tick;
        const ProcessTimes before = ReadProcess(pid);
        const auto t0 = Clock::now();
        for (int s = 0; s < seconds && tick; ++s) tick = ticks.Next();
        if (!tick) return "the program fell silent";
        const ProcessTimes after = ReadProcess(pid);
        round.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double tickSeconds = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        round.cpuSeconds = static_cast<double>(after.ticks - before.ticks) * tickSeconds;
        round.shown = tick->shown - first.shown;
        round.decodable = tick->decoded - first.decoded;
        round.paneWidth = tick->paneWidth;
        round.paneHeight = tick->paneHeight;
        std::map<std::string, double> byName;
        double listed = 0;
        for (const auto& [id, thread] : after.threads) {
            const auto earlier = before.threads.find(id);
            const long long used = thread.ticks - (earlier == before.threads.end() ? 0 : earlier->second.ticks);
            byName[thread.name] += static_cast<double>(used) * tickSeconds;
            listed += static_cast<double>(used) * tickSeconds;
        }
        // Threads that ended within the window are counted in the process only.
        if (round.cpuSeconds - listed > tickSeconds / 2) byName["(ended)"] += round.cpuSeconds - listed;
        round.threads.assign(byName.begin(), byName.end());
        std::sort(round.threads.begin(), round.threads.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        return "";
    }

    const testsupport::XServer& m_x;
    std::string m_folder, m_cpus;
    int m_width, m_height;
    std::string m_xdo;
};

// CPU seconds of one paced ffmpeg run, or a negative value when it failed.
double RunFfmpeg(const std::vector<std::string>& args) {
    const pid_t pid = Start(args, {}, true);
    if (pid <= 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string DefaultCpus() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 4) return "0-" + std::to_string(std::max(0L, cores - 1));
    return std::to_string(cores - 2) + "," + std::to_string(cores - 1);
}

struct Goal {
    std::string name;
    std::vector<double> ratios;
    bool allShown = true;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, seconds = 20;
    std::string cpus = DefaultCpus();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--cpus") == 0) cpus = argv[i + 1];
    }
    const Fixture fixture = MakeFixture(seconds + kSpareSeconds);
    const char* benchDir = std::getenv("BENCH_DIR");
    const std::string runFolder = std::string(benchDir && *benchDir ? benchDir : "bench-data") + "/playback-program";
    std::printf("pinned to cores %s (taskset -c), %d rounds of %d s per screen, load: %s\n", cpus.c_str(), rounds,
                seconds, bench::Uptime().c_str());

    // Both ffmpeg commands: pinned, paced, single-threaded, on the ring's stream, `seconds` long.
    const auto paced = [&](const std::vector<std::string>& middle) {
        std::vector<std::string> args = {"/usr/bin/taskset", "-c", cpus};
        for (const auto& part :
             {Words("ffmpeg -v error -nostdin -re -threads 1 -filter_threads 1 -f m4v -i"),
              std::vector<std::string>{fixture.stream}, middle, Words("-t " + std::to_string(seconds) + " -f null -")})
            args.insert(args.end(), part.begin(), part.end());
        return args;
    };
    const auto ffmpegSame = [&](int paneWidth, int paneHeight) {
        std::vector<std::string> middle = Words("-re -f s16le -ar 8000 -ac 1 -i");
        middle.push_back(fixture.pcm);
        for (const auto& word : Words("-map 0:v -map 1:a -vf scale=" + std::to_string(paneWidth) + ":" +
                                      std::to_string(paneHeight) + ":flags=neighbor,format=bgra -c:a pcm_s16le"))
            middle.push_back(word);
        return paced(middle);
    };
    const std::vector<std::string> ffmpegLight = paced(Words("-vf scale=720:576"));

    std::vector<Goal> goals;
    bool failed = false;
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{1280, 1024}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        testsupport::XServer x(size + "x24");
        if (!x.Running()) {
            std::fprintf(stderr, "bench_playback: no X server\n");
            return 1;
        }
        Program program(x, runFolder, cpus, width, height);
        Goal goal{"playback-cpu-" + size, {}, true};
        std::vector<double> lightRatios;
        // The program's pane size decides ffmpeg's scale: the program goes first in the first
        // round, and the sides take turns from then on.
        int paneWidth = width - 235, paneHeight = height - 178;
        std::printf("screen %s (load before: %s)\n", size.c_str(), bench::Uptime().c_str());
        for (int round = 0; round < rounds; ++round) {
            ProgramRound p;
            double same = -1, light = -1;
            if (round % 2 == 0) {
                p = program.Play(fixture, seconds);
                if (p.ok) paneWidth = p.paneWidth, paneHeight = p.paneHeight;
                same = RunFfmpeg(ffmpegSame(paneWidth, paneHeight));
                light = RunFfmpeg(ffmpegLight);
            } else {
                same = RunFfmpeg(ffmpegSame(paneWidth, paneHeight));
                light = RunFfmpeg(ffmpegLight);
                p = program.Play(fixture, seconds);
            }
            if (!p.ok || same < 0 || light < 0) {
                std::printf("  round %d failed: %s\n", round + 1,
                            !p.ok ? p.failure.c_str() : "ffmpeg did not run to its end");
                failed = true;
                continue;
            }
            const double sameShare = same / seconds, lightShare = light / seconds;
            const double ratio = p.Share() / sameShare;
            goal.ratios.push_back(ratio);
            lightRatios.push_back(p.Share() / lightShare);
            // A picture handed over at either end of the window may be counted on one side only.
            const bool allShown = p.shown + 2 >= p.decodable && p.decodable > 0;
            goal.allShown = goal.allShown && allShown;
            std::printf(
                "  round %d: Vistrel %.1f %% of a core (%.2f s CPU in %.2f s), pane %dx%d, pictures shown %lld / "
                "decodable %lld (%s; the stream has %.0f in that time); paced ffmpeg same work %.1f %%, lighter "
                "%.1f %%; ratio %.2f, to the lighter %.2f\n",
                round + 1, 100 * p.Share(), p.cpuSeconds, p.wallSeconds, p.paneWidth, p.paneHeight, p.shown,
                p.decodable, allShown ? "all shown" : "NOT all shown", p.wallSeconds * kFps, 100 * sameShare,
                100 * lightShare, ratio, lightRatios.back());
            std::printf("    threads (%% of a core):");
            for (const auto& [name, cpu] : p.threads)
                if (100 * cpu / p.wallSeconds >= 0.05)
                    std::printf(" %s %.1f,", name.c_str(), 100 * cpu / p.wallSeconds);
            std::printf("\n");
            std::fflush(stdout);
        }
        if (!lightRatios.empty())
            std::printf("  %s: Vistrel / lighter ffmpeg (decode and double only; not a goal): %.2f (%.2f-%.2f)\n",
                        size.c_str(), bench::Median(lightRatios),
                        *std::min_element(lightRatios.begin(), lightRatios.end()),
                        *std::max_element(lightRatios.begin(), lightRatios.end()));
        goals.push_back(goal);
    }
    std::printf("load after: %s\n", bench::Uptime().c_str());
    for (const Goal& goal : goals)
        bench::PrintGoal(goal.name, goal.ratios,
                         bench::MedianAtMost(goal.ratios, kGoalRatio) && goal.allShown &&
                             goal.ratios.size() == static_cast<std::size_t>(rounds));
    return failed ? 1 : 0;
}
