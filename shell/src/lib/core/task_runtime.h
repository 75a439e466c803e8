#pragma once
// A small pool of worker threads for background work. Tasks are fire-and-forget; the pool never
// holds the process open: its threads are not joined at exit.
#include <cstddef>
#include <functional>
#include <memory>

namespace duvarel {

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t threads = 2);
    void spawn(std::function<void()> task);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace duvarel
