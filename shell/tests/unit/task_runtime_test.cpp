#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/core/task_runtime.h"

namespace duvarel {
namespace {

// Tasks handed over from several threads at once all run, on the pool's own threads and never
// more than its size side by side; a task that throws ends neither its worker nor the pool.
TEST(TaskRuntime, TasksFromManyThreadsRunOnThePoolAndAnErrorEndsNoWorker) {
    constexpr int kSenders = 4, kTasksEach = 50;
    TaskRuntime runtime(2);
    std::mutex m;
    std::condition_variable finished;
    int done = 0, running = 0, most_running = 0;
    std::set<std::thread::id> workers;
    const auto task = [&](bool fails) {
        {
            std::lock_guard lock(m);
            most_running = std::max(most_running, ++running);
            workers.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(m);
        --running;
        ++done;
        finished.notify_all();
        if (fails) throw std::runtime_error("task failed");
    };
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kTasksEach; ++i)
                runtime.spawn([&task, s, i] { task(s == 0 && i % 10 == 0); });
        });
    }
    for (std::thread& t : senders) t.join();
    std::unique_lock lock(m);
    EXPECT_TRUE(
        finished.wait_for(lock, std::chrono::seconds(30), [&] { return done == kSenders * kTasksEach; }))
        << done << " tasks ran";
    EXPECT_LE(most_running, 2);
    EXPECT_LE(workers.size(), 2u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

// What escapes guarded work (a task, a dialog's answer) is one line on standard error.
TEST(TaskRuntime, GuardedWorkSaysOneLine) {
    struct Case {
        std::function<void()> work;
        const char* line;
    } cases[] = {
        {[] {}, ""},
        {[] { throw std::runtime_error("no disk"); },
         "duvarel: a dialog's answer ended with an error: no disk\n"},
        {[] { throw 7; }, "duvarel: a dialog's answer ended with an unknown error\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        run_guarded("a dialog's answer", c.work);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace duvarel
