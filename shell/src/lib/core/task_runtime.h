#pragma once
// A small pool of worker threads for background work. Tasks are fire-and-forget; the pool never
// holds the process open: its threads are not joined at exit.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace duvarel {

// Runs `work` where nothing may end the client (a thread of its own, a pool's): what escapes it is
// one line on standard error for support, "duvarel: <what> ended with an error: <text>".
void run_guarded(std::string_view what, const std::function<void()>& work);

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t threads = 2);
    void spawn(std::function<void()> task);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace duvarel
