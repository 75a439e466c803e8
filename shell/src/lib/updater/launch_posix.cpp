// Program starts on POSIX systems.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/core/system.h"
#include "lib/updater/launch.h"
#include "lib/updater/package_files.h"

namespace duvarel {
namespace {

// A NULL-terminated array over the texts, for exec-like calls; the texts must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    // The pointers lead into the strings themselves, so changing `texts` afterwards would leave
    // them dangling.
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Refuses an empty vector, an empty name and a relative one: "apt-get" fails, "/usr/bin/apt-get"
// passes.
bool absolute_program(const ProgramStart& program) {
    return !program.argv.empty() && !program.argv.front().empty() && program.argv.front().front() == '/';
}

}  // namespace

Status start_program(const ProgramStart& program) {
    if (!absolute_program(program)) return os_error(ENOENT);
    std::vector<std::string> args = program.argv;
    std::vector<char*> argv = c_strings(args);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own detaches the installer from the client's terminal, so a hangup there
    // does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The child inherits the client's environment. The error number is the return value; errno is
    // not used.
    int rc = posix_spawn(&pid, args.front().c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_error(rc);
    return ok_status();
}

Result<int> run_program(const ProgramStart& program, const std::vector<std::string>& env) {
    if (!absolute_program(program)) return os_error(ENOENT);
    std::vector<std::string> args = program.argv;
    std::vector<char*> argv = c_strings(args);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp = c_strings(env_text);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args.front().c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) return os_error(rc);
    int status = 0;
    // A signal to the client can interrupt the wait, which is then simply resumed.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return os_error(errno);
    }
    // An exit with 3 gives 3 and an end by signal 9 gives 137, the same as a plain exit with 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace duvarel
