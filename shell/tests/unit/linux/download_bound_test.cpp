// Linux only: the package download's total time bound against a real TLS server (openssl's) that
// accepts the connection and never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/updater/host.h"
#include "lib/updater/http.h"
#include "lib/updater/install.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// openssl's s_server with a throwaway certificate for "localhost", on a port the system picks.
struct SilentTlsServer {
    pid_t pid = -1;
    int port = 0;
    std::string certificate;
    int input = -1;          // the server's standard input, never written: it stays up
    FILE* output = nullptr;  // its standard output, kept open: it writes a little per connection

    explicit SilentTlsServer(const fs::path& dir) {
        const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
        const std::string made =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
            key + "' -out '" + cert + "' 2>/dev/null";
        if (std::system(made.c_str()) != 0) return;
        std::ifstream pem(cert);
        certificate.assign(std::istreambuf_iterator<char>(pem), {});
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                     "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        // "ACCEPT 127.0.0.1:<port>" once it listens
        output = ::fdopen(out[0], "r");
        char line[256];
        while (output && std::fgets(line, sizeof line, output)) {
            if (std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port) == 1) break;
        }
    }
    ~SilentTlsServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output) std::fclose(output);
        if (input >= 0) ::close(input);
    }
};

// The total bound ends a download whatever the server does: it never answers (the bound without an
// announced size is the cap), or it announces a size and then sends next to nothing (the bound for
// that size, here the floor of 0 s: well before the cap). Without the bound, the low-speed limit would
// end either transfer, much later.
TEST(Download, TotalBoundEndsAServerThatNeverAnswers) {
    struct Case {
        const char* name;
        std::string head;  // what the server sends once the connection is up
        long cap_seconds;
    } cases[] = {
        {"no answer", "", 0},
        {"an announced size, a byte, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nx", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = tests::fresh_test_folder("duvarel-download");
        SilentTlsServer server(dir);
        ASSERT_GT(server.port, 0) << "openssl s_server did not start";
        // s_server sends its standard input to the client once one has connected
        ASSERT_EQ(::write(server.input, c.head.data(), c.head.size()), static_cast<ssize_t>(c.head.size()));
        UpdateRecord record;
        record.version = "1.2.0";
        record.product_name = "Duvarel";
        record.download_url = "https://localhost:" + std::to_string(server.port) + "/package.deb";
        UpdaterHost host;
        host.http_get = http_get;
        host.extra_trusted_pem = server.certificate;
        host.temp_dir = dir;
        host.limits.download_floor_seconds = 0;
        host.limits.download_cap_seconds = c.cap_seconds;
        host.limits.low_speed_bytes = 1024;  // 1000 bytes announced: no time beyond the floor
        host.limits.low_speed_seconds = 60;
        const auto started = std::chrono::steady_clock::now();
        auto file = download_package(record, host, {}, {});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), "request or response body error for url (" + record.download_url +
                                    "): operation timed out");
        // no more than the once-a-second look at the bound
        EXPECT_LT(took, std::chrono::seconds(5));
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace duvarel
