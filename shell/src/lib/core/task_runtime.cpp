#include "lib/core/task_runtime.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace duvarel {

void run_guarded(std::string_view what, const std::function<void()>& work) {
    const int length = static_cast<int>(what.size());
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "duvarel: %.*s ended with an error: %s\n", length, what.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "duvarel: %.*s ended with an unknown error\n", length, what.data());
    }
}

struct TaskRuntime::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
};

TaskRuntime::TaskRuntime(std::size_t threads) : queue_(std::make_shared<Queue>()) {
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread([queue = queue_] {
            while (true) {
                std::function<void()> task;
                {
                    std::unique_lock lock(queue->mutex);
                    queue->ready.wait(lock, [&] { return !queue->tasks.empty(); });
                    task = std::move(queue->tasks.front());
                    queue->tasks.pop_front();
                }
                run_guarded("a background task", task);
            }
        }).detach();
    }
}

void TaskRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->tasks.push_back(std::move(task));
    }
    queue_->ready.notify_one();
}

}  // namespace duvarel
