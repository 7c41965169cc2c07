#include "platform/WorkerThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>

#include "testsupport/Watchdog.h"

using testsupport::WaitUntil;
using testsupport::Watchdog;

namespace {

// A body that loops until stopped, or returns by itself after `ownPasses`
// passes when that is positive.
class Counter : public platform::WorkerThread {
public:
    explicit Counter(int ownPasses = 0, platform::Event* gate = nullptr) : ownPasses_(ownPasses), gate_(gate) {}
    ~Counter() override { Stop(); }

    std::atomic<int> passes{0};
    std::atomic<bool> sawStopInSleep{false};

protected:
    std::uint32_t Run() override {
        while (IsRunning()) {
            ++passes;
            if (gate_) gate_->Wait();
            if (ownPasses_ > 0 && passes.load() >= ownPasses_) return 7;
            if (!SleepWhileRunning(platform::kWaitForever)) sawStopInSleep = true;
        }
        return 1;
    }

private:
    int ownPasses_;
    platform::Event* gate_;
};

TEST(WorkerThread, StopWakesASleepAndWaitsForTheBody) {
    Watchdog dog("stop of a sleeping worker");
    Counter c;
    ASSERT_TRUE(c.Start());
    EXPECT_TRUE(c.IsRunning());
    WaitUntil([&] { return c.passes.load() == 1; });
    c.Stop();
    EXPECT_FALSE(c.IsRunning());
    EXPECT_FALSE(c.HasThread());
    EXPECT_TRUE(c.sawStopInSleep.load());
    EXPECT_EQ(c.ExitCode(), 1u);
}

TEST(WorkerThread, ABodyThatReturnsClearsTheFlagAndStopReturnsAtOnce) {
    Watchdog dog("stop of a finished worker");
    Counter c(1);
    ASSERT_TRUE(c.Start());
    WaitUntil([&] { return !c.IsRunning(); });
    EXPECT_TRUE(c.HasThread());  // kept until someone stops it
    c.Stop();
    EXPECT_FALSE(c.HasThread());
    EXPECT_EQ(c.ExitCode(), 7u);
}

// A body that takes naps of a set length and keeps the shortest one a nap lasted that was not
// ended by a stop.
class Napper : public platform::WorkerThread {
public:
    static constexpr std::uint32_t kNapMs = 20;
    ~Napper() override { Stop(); }

    std::atomic<int> naps{0};
    std::atomic<std::chrono::steady_clock::duration> shortest{std::chrono::steady_clock::duration::max()};

protected:
    std::uint32_t Run() override {
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            if (!SleepWhileRunning(kNapMs)) return 0;
            const auto lasted = std::chrono::steady_clock::now() - start;
            if (lasted < shortest.load()) shortest = lasted;
            ++naps;
        }
    }
};

TEST(WorkerThread, CanBeStartedAgainAfterAStopAndSleepsItsFullTime) {
    Watchdog dog("naps of a restarted worker");
    Napper n;
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(n.Start());
        WaitUntil([&] { return n.naps.load() >= round; });
        n.Stop();
    }
    // The stop of one run is not left standing for the next, whose sleeps would end at once.
    EXPECT_GE(n.shortest.load(), std::chrono::milliseconds(Napper::kNapMs));
}

TEST(WorkerThread, StartWhileRunningStopsTheEarlierThreadFirst) {
    Watchdog dog("start of a running worker");
    Counter c;
    ASSERT_TRUE(c.Start());
    WaitUntil([&] { return c.passes.load() == 1; });
    ASSERT_TRUE(c.Start());
    WaitUntil([&] { return c.passes.load() == 2; });
    EXPECT_TRUE(c.IsRunning());
    c.Stop();
}

TEST(WorkerThread, DestructorStopsARunningThread) {
    Watchdog dog("destruction of a running worker");
    platform::Event gate(platform::Event::ResetMode::Manual, true);
    auto c = std::make_unique<Counter>(0, &gate);
    ASSERT_TRUE(c->Start());
    WaitUntil([&] { return c->passes.load() >= 1; });
    c.reset();
    SUCCEED();
}

// A source in the shape of the engine's: Open stores its input, then
// starts; its Stop forgets the input.
class Source : public platform::WorkerThread {
public:
    ~Source() override { Stop(); }
    bool Open(int* input) {
        input_ = input;
        return Start();
    }
    void Stop() override {
        WorkerThread::Stop();
        input_ = nullptr;
    }
    std::atomic<bool> sawInput{false};

protected:
    std::uint32_t Run() override {
        sawInput = input_ != nullptr;
        return 0;
    }

private:
    int* input_ = nullptr;
};

TEST(WorkerThread, StartAfterABodyEndedDoesNotCallTheDerivedStop) {
    Watchdog dog("restart of a source");
    int input = 0;
    Source s;
    ASSERT_TRUE(s.Open(&input));
    WaitUntil([&] { return !s.IsRunning(); });
    s.sawInput = false;
    ASSERT_TRUE(s.Open(&input));  // the first thread is still to be waited for
    WaitUntil([&] { return !s.IsRunning(); });
    EXPECT_TRUE(s.sawInput.load());
}

// A body that stops itself: Stop on its own thread must not wait for itself.
class SelfStopper : public platform::WorkerThread {
public:
    ~SelfStopper() override { Stop(); }
    std::atomic<bool> returned{false};

protected:
    std::uint32_t Run() override {
        Stop();
        returned = true;
        return 0;
    }
};

TEST(WorkerThread, StopOnItsOwnThreadDoesNotWaitForItself) {
    Watchdog dog("self stop");
    SelfStopper s;
    ASSERT_TRUE(s.Start());
    WaitUntil([&] { return s.returned.load(); });
    s.Stop();
    EXPECT_FALSE(s.HasThread());
}

// Reads the name of its own thread once the test lets it.
class NamedAfterItsClassInFull : public platform::WorkerThread {
public:
    ~NamedAfterItsClassInFull() override { Stop(); }

    platform::Event go{platform::Event::ResetMode::Manual, false};
    std::string name;

protected:
    std::uint32_t Run() override {
        go.Wait();
        char text[16] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        name = text;
        return 0;
    }
};

TEST(WorkerThread, TheThreadCarriesItsClassNameWithoutNamespaceCutTo15Characters) {
    Watchdog dog("name of a worker's thread");
    NamedAfterItsClassInFull worker;
    ASSERT_TRUE(worker.Start());
    worker.go.Set();
    WaitUntil([&] { return !worker.IsRunning(); });
    worker.Stop();
    EXPECT_EQ(worker.name, "NamedAfterItsCl");
}

}  // namespace
