#include "lib/gtk/sandbox.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

namespace duvarel {
namespace {

// bubblewrap needs namespaces that some systems do not give an ordinary user (no user namespaces,
// as in some containers); the engine then ends the client while it starts its first page. The
// same kind of namespaces are tried here first, by bubblewrap itself, while the client starts.
bool sandbox_can_run(SandboxCheck& check) {
    if (!check.pid) check = start_sandbox_check();
    if (!check.pid) return false;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(check.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    check.pid = 0;
    return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SandboxCheck start_sandbox_check() {
    SandboxCheck check;
    const char* argv[] = {"/usr/bin/bwrap", "--ro-bind",     "/",  "/",         "--unshare-pid",
                          "--unshare-ipc",  "--unshare-uts", "--", "/bin/true", nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &check.pid, nullptr)) {
        check.pid = 0;
    }
    return check;
}

void enable_web_sandbox(WebKitWebContext* context, const std::string& web_process_folder,
                        SandboxCheck& check) {
    if (!sandbox_can_run(check)) {
        std::fprintf(stderr,
                     "duvarel: the page's sandbox cannot run here (bubblewrap cannot start); the page "
                     "runs without it\n");
        std::fflush(stderr);
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, web_process_folder.c_str(), TRUE);
}

}  // namespace duvarel
