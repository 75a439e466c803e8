#include "lib/core/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace duvarel {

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
                try {
                    task();
                } catch (...) {
                    // background work fails silently; it never ends the client
                }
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
