#include "lib/gtk/page_memory.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/core/containment.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

struct PageMemory {
    WebKitWebView* view = nullptr;
    std::uint64_t bound = 0;
    std::vector<pid_t> processes;  // the engine's page processes, found again when one ends
    bool stale = true;
    Timer look_timer;
};

// This process's descendants named as the engine's page processes (under its sandbox they are
// grandchildren).
std::vector<pid_t> page_processes() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        pid_t pid = std::stoi(name);
        long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);  // after ") S "
        children[static_cast<pid_t>(ppid)].push_back(pid);
        names[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> out, todo = {::getpid()};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t child : children[p]) {
            if (names[child].rfind("WebKitWebProces", 0) == 0) out.push_back(child);
            todo.push_back(child);
        }
    }
    return out;
}

// Resident bytes, from the kernel's one-line count; 0 once the process is gone.
std::uint64_t resident_bytes(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return 0;
    char line[128] = {};
    bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return 0;
    char* end = nullptr;
    std::strtoull(line, &end, 10);  // the whole size, then the resident part
    unsigned long long resident = std::strtoull(end, nullptr, 10);
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void look(PageMemory& memory) {
    if (memory.stale) {
        memory.processes = page_processes();
        memory.stale = false;
    }
    std::uint64_t most = 0;
    for (pid_t pid : memory.processes) {
        std::uint64_t resident = resident_bytes(pid);
        if (resident == 0) memory.stale = true;  // it ended: the next look finds the new one
        if (resident > memory.bound) {
            probe_event("page-memory-bound");
            ::kill(pid, SIGKILL);  // the engine reports it ended, and the game comes back
            memory.stale = true;
            continue;
        }
        most = std::max(most, resident);
    }
    start_timer<PageMemory, &PageMemory::look_timer, look>(memory,
                                                           next_page_memory_look_ms(most, memory.bound));
}

void on_process_changed(PageMemory& memory) {
    memory.stale = true;
    // a new process is looked at soon: its page may allocate from its first moment
    start_timer<PageMemory, &PageMemory::look_timer, look>(memory, kPageMemoryLookLeastMs);
}

}  // namespace

void attach_page_memory_watch(WebKitWebView* view) {
    PageMemory& memory = keep_with(view, new PageMemory{});
    memory.view = view;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    memory.bound =
        page_memory_bound(pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * page_size : 0);
    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](PageMemory* m, WebKitLoadEvent event) {
                                 if (event == WEBKIT_LOAD_COMMITTED) on_process_changed(*m);
                             }),
                             &memory);
    g_signal_connect_swapped(view, "web-process-terminated",
                             G_CALLBACK(+[](PageMemory* m) { m->stale = true; }), &memory);
    on_process_changed(memory);
}

}  // namespace duvarel
