/*
 * Drives the update flow from check to restart against a fake host, so that no network, real
 * installer or UI is involved. In most tests, start_update_check queues work, run_tasks drains it,
 * the test calls the recorded dialog answer with true or false, and a second drain runs what that
 * answer started. Outcomes are then read from the fake's counters and its list of shown dialogs.
 * Single host callbacks are replaced where a test needs a package manager, and the last test swaps
 * in real threads and a small main loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "lib/core/task_runtime.h"
#include "lib/updater/system_installer.h"
#include "lib/updater/update_flow.h"
#include "signer.h"
#include "test_support.h"

namespace duvarel {
namespace {

// A host whose tasks run when the test says so, whose dialogs are answered by the test, and whose
// update server serves a signed Debian package that its system installer accepts.
struct FakeShell {
    // One signer supplies both the public key given to the updater and the manifest signature, so
    // the two match without a stored key pair.
    Signer signer{'k'};
    // The smallest archive with a Debian marker: the ar magic, a 60-byte member header, then the
    // member itself. The header's size field says 4, which is the length of "2.0\n", so both must
    // change together.
    const std::string deb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
    std::filesystem::path temp = tests::fresh_test_folder("duvarel-flow");
    std::deque<std::function<void()>> tasks;
    std::vector<DialogRequest> shown;
    std::vector<std::function<void(bool)>> answers;
    bool dialogs_reach_ui = true;
    // Decides the manifest answer: an error fails the fetch, an empty optional becomes a 204, and
    // a record becomes a 200 with a signed manifest.
    Result<std::optional<UpdateRecord>> check = std::optional<UpdateRecord>{};
    long download_status = 200;
    // installs counts download requests, not finished installs, so a download that ends in 404
    // still raises it to 1.
    int installs = 0, restarts = 0, checks = 0;

    FakeShell() { std::filesystem::create_directories(temp); }
    ~FakeShell() { std::filesystem::remove_all(temp); }

    // The callbacks capture this, so the fake must stay in place and outlive any use of the host.
    // The host is returned by value, which lets a test replace single callbacks before starting a
    // check.
    UpdaterHost shell() {
        UpdaterHost s;
        s.spawn = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
        s.show_dialog = [this](DialogRequest r, std::function<void(bool)> a) {
            if (!dialogs_reach_ui) return false;
            shown.push_back(std::move(r));
            answers.push_back(std::move(a));
            return true;
        };
        s.create_updater = [this] {
            // The running version is 1.0.0, so the 1.2.0 that the tests offer counts as newer.
            return create_updater({{"https://u/"}, signer.pubkey(), "passive"},
                                  {"1.0.0", "linux", "x86_64", {}}, "Duvarel", {"duvarel"}, true);
        };
        s.fetch_manifest = [this](const std::string& url) -> Result<FetchedAnswer> {
            // Answered before the counter is touched, so checks counts manifest fetches only.
            if (url.ends_with(kManifestSignatureSuffix)) return FetchedAnswer{404, ""};  // none
            ++checks;
            if (!check) return Error{check.error()};
            if (!*check) return FetchedAnswer{204, ""};
            // The signature covers the package bytes together with the text "version:" and the
            // offered version, for example "version:1.2.0". The package, the version and the
            // signature in the manifest therefore have to agree.
            return FetchedAnswer{200, R"({"version": ")" + (*check)->version +
                                          R"(", "url": "https://d/p.deb", "signature": ")" +
                                          b64(signer.sign(deb, "version:" + (*check)->version)) + R"("})"};
        };
        s.http_get = [this](const std::string& url, const HttpOptions&, const HeadSink& on_head,
                            const BodySink& on_body, Error*) -> Result<HttpResponse> {
            ++installs;
            EXPECT_EQ(url, "https://d/p.deb");
            HttpResponse head{download_status, std::to_string(deb.size()), url};
            // The body is sent only if on_head accepts the response. When it declines, the head is
            // still returned, so the caller sees the status, such as 404; a refusal by on_body
            // becomes an error.
            if (on_head(head) && !on_body(deb.data(), deb.size())) return Error{"refused"};
            return head;
        };
        s.target = "linux";
        s.temp_dir = temp;
        s.run_system_installer = [](const ProgramStart&) -> Result<int> { return 0; };
        // Fails on purpose: an install that went this way instead of through run_system_installer
        // could not end in a restart.
        s.start_installer = [](const ProgramStart&) -> Status { return Error{"not here"}; };
        s.restart = [this] { ++restarts; };
        return s;
    }
    void run_tasks() {
        while (!tasks.empty()) {
            // The task is moved out and removed before it runs, because it may queue further
            // tasks. Those are run by the same loop.
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
};

// Only the version is filled in, since fetch_manifest builds the URL and signature itself.
UpdateRecord offered(const char* version) {
    UpdateRecord r;
    r.version = version;
    return r;
}

TEST(UpdateFlow, TextsOfBothDialogs) {
    DialogRequest prompt = update_prompt("1.2.0-beta.1");
    EXPECT_EQ(prompt.title, "Atualizacao do Duvarel");
    EXPECT_EQ(prompt.message,
              "Uma nova versao do cliente Duvarel esta disponivel (1.2.0-beta.1).\n\n"
              "Atualizar agora? O cliente vai fechar, instalar e abrir de novo.");
    EXPECT_EQ(prompt.kind, DialogKind::Info);
    EXPECT_EQ(prompt.confirm_label, "Atualizar agora");
    EXPECT_EQ(prompt.cancel_label, "Depois");
    DialogRequest notice = update_failure_notice("The signature verification failed", UpdaterLimits{});
    EXPECT_EQ(notice.message,
              "Nao foi possivel atualizar agora (The signature verification failed). "
              "Tente de novo mais tarde ou baixe o cliente no site.");
    EXPECT_EQ(notice.kind, DialogKind::Warning);
    EXPECT_TRUE(notice.confirm_label.empty() && notice.cancel_label.empty());
}

TEST(UpdateFlow, CheckRunsInTheBackgroundAndIsSilentWithoutAnUpdate) {
    // No update and a failed check must look the same to the player: one fetch, no retry and no
    // dialog.
    for (auto result : {Result<std::optional<UpdateRecord>>(std::optional<UpdateRecord>{}),
                        Result<std::optional<UpdateRecord>>(Error{"error sending request for url (x)"})}) {
        FakeShell f;
        f.check = result;
        start_update_check(f.shell());
        EXPECT_EQ(f.checks, 0);  // nothing before the task runs
        f.run_tasks();
        EXPECT_EQ(f.checks, 1);
        EXPECT_TRUE(f.shown.empty());
    }
}

TEST(UpdateFlow, AnswersOfThePrompt) {
    struct Case {
        const char* name;
        bool confirmed;
        long download_status;
        int installs, restarts;
        // Total dialogs shown, the prompt included, so 2 means a failure notice followed it.
        std::size_t dialogs;
    } cases[] = {
        {"later", false, 200, 0, 0, 1},
        {"install, restart", true, 200, 1, 1, 1},
        {"install fails", true, 404, 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell f;
        f.check = std::optional<UpdateRecord>(offered("1.2.0"));
        f.download_status = c.download_status;
        start_update_check(f.shell());
        f.run_tasks();
        EXPECT_EQ(f.shown.size(), 1u);
        // Skips to the next case rather than ending the test, and keeps the indexing below within
        // bounds.
        if (f.shown.size() != 1) continue;
        EXPECT_EQ(f.shown[0].confirm_label, "Atualizar agora");
        f.answers[0](c.confirmed);
        f.run_tasks();
        EXPECT_EQ(f.installs, c.installs);
        EXPECT_EQ(f.restarts, c.restarts);
        EXPECT_EQ(f.shown.size(), c.dialogs);
        if (c.dialogs == 2 && f.shown.size() == 2) {
            EXPECT_EQ(
                f.shown[1].message,
                "Nao foi possivel atualizar agora (`Download request failed with status: 404 Not Found`). "
                "Tente de novo mais tarde ou baixe o cliente no site.");
            // Even a confirming answer to the notice must not start the install again, so installs
            // stays at 1.
            f.answers[1](true);
            f.run_tasks();
            EXPECT_EQ(f.installs, 1) << "no second attempt";
        }
    }
}

TEST(UpdateFlow, PackageManagerTakesTheAcceptedUpdateInsteadOfADownload) {
    for (bool upgraded : {true, false}) {
        FakeShell f;
        f.check = std::optional<UpdateRecord>(offered("1.2.0"));
        UpdaterHost host = f.shell();
        std::vector<std::string> versions;
        // With this callback set, the flow hands it the accepted record and makes no download. The
        // recorded versions also prove that it is called exactly once.
        host.upgrade_by_package_manager = [&](const UpdateRecord& r) -> Status {
            versions.push_back(r.version);
            if (upgraded) return ok_status();
            return Error{"the package installer failed (exit status 100)"};
        };
        start_update_check(host);
        f.run_tasks();
        ASSERT_EQ(f.shown.size(), 1u);
        f.answers[0](true);
        f.run_tasks();
        EXPECT_EQ(versions, std::vector<std::string>{"1.2.0"});
        EXPECT_EQ(f.installs, 0) << "nothing downloaded";
        EXPECT_EQ(f.restarts, upgraded ? 1 : 0);
        ASSERT_EQ(f.shown.size(), upgraded ? 1u : 2u);
        if (!upgraded) {
            // The error text has parentheses of its own and the notice adds another pair, hence
            // the double closing one.
            EXPECT_NE(f.shown[1].message.find("(the package installer failed (exit status 100))"),
                      std::string::npos);
        }
    }
}

// A dismissed password prompt is the player's answer: nothing is shown, nothing restarts, and the
// next start offers the same version again. A refused authentication is a failure like any other.
TEST(UpdateFlow, DismissedPasswordPromptIsNoFailure) {
    struct Case {
        int pkexec_status;
        // Exit status 126 leaves only the prompt, while 127 adds the notice.
        std::size_t dialogs;  // the prompt, and a notice for a failure
    } cases[] = {{126, 1}, {127, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pkexec_status);
        FakeShell f;
        f.check = std::optional<UpdateRecord>(offered("1.2.0"));
        UpdaterHost host = f.shell();
        host.upgrade_by_package_manager = [&](const UpdateRecord&) {
            return system_installer_outcome(c.pkexec_status, true);
        };
        start_update_check(host);
        f.run_tasks();
        ASSERT_EQ(f.shown.size(), 1u);
        f.answers[0](true);
        f.run_tasks();
        EXPECT_EQ(f.restarts, 0);
        ASSERT_EQ(f.shown.size(), c.dialogs);
        if (c.dialogs == 2) {
            EXPECT_NE(f.shown[1].message.find("not authorized"), std::string::npos);
        }
        start_update_check(host);  // the next start
        f.run_tasks();
        // The second check adds exactly one prompt, giving 2 dialogs after status 126 and 3 after
        // 127. The newest is last, so back() is the repeated offer.
        ASSERT_EQ(f.shown.size(), c.dialogs + 1);
        EXPECT_EQ(f.shown.back().message, update_prompt("1.2.0").message);
    }
}

TEST(UpdateFlow, PromptThatCannotReachTheUiIsDropped) {
    FakeShell f;
    f.check = std::optional<UpdateRecord>(offered("1.2.0"));
    // show_dialog now returns false and drops the answer callback without calling it, so nothing
    // can accept the update.
    f.dialogs_reach_ui = false;
    start_update_check(f.shell());
    f.run_tasks();
    EXPECT_TRUE(f.shown.empty());
    EXPECT_EQ(f.installs, 0);
}

// As the client runs it: the check and the install on the task runtime's threads, the prompt
// handed to the main thread and answered there, the restart asked for from a worker.
TEST(UpdateFlow, AcceptedUpdateOnTheTaskRuntimesThreads) {
    FakeShell f;
    f.check = std::optional<UpdateRecord>(offered("1.2.0"));
    TaskRuntime runtime;
    // Guards main_thread and restarted, which workers and the test thread share. The list of shown
    // dialogs needs no lock here, as only jobs on the test thread add to it.
    std::mutex m;
    std::condition_variable changed;
    std::deque<std::function<void()>> main_thread;  // what the main loop is handed
    bool restarted = false;
    UpdaterHost host = f.shell();
    host.spawn = [&runtime](std::function<void()> t) { runtime.spawn(std::move(t)); };
    host.show_dialog = [&](DialogRequest r, std::function<void(bool)> answer) {
        std::lock_guard lock(m);
        main_thread.push_back([&f, r = std::move(r), answer = std::move(answer)] {
            f.shown.push_back(r);
            // Only the prompt carries this label. A failure notice has an empty one and is
            // answered with false.
            answer(r.confirm_label == "Atualizar agora");
        });
        changed.notify_all();
        return true;
    };
    host.restart = [&] {
        std::lock_guard lock(m);
        restarted = true;
        changed.notify_all();
    };
    start_update_check(host);
    std::unique_lock lock(m);
    // One deadline for the whole exchange, not for each wait. If the install fails, no restart
    // comes, and the loop gives up after 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!restarted) {
        // The predicate is tested before sleeping, so a job posted before this wait is not missed.
        if (!changed.wait_until(lock, deadline, [&] { return restarted || !main_thread.empty(); })) break;
        while (!main_thread.empty()) {
            auto job = std::move(main_thread.front());
            main_thread.pop_front();
            // The job runs unlocked because the answer it calls may lead to show_dialog or
            // restart, which take the same mutex; holding it here could deadlock.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    ASSERT_TRUE(restarted);
    // These counters are plain ints raised on worker threads. Reading them is sound only after the
    // restart has been seen under the mutex, which orders the workers' writes before these reads.
    EXPECT_EQ(f.checks, 1);
    EXPECT_EQ(f.installs, 1);
    ASSERT_EQ(f.shown.size(), 1u) << "no failure notice";
    EXPECT_EQ(f.shown[0].message, update_prompt("1.2.0").message);
}

}  // namespace
}  // namespace duvarel
