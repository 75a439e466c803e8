#include <gtest/gtest.h>

#include <deque>

#include "lib/updater/update_flow.h"

namespace duvarel {
namespace {

// A shell whose tasks run when the test says so and whose dialogs are answered by the test.
struct FakeShell {
    std::deque<std::function<void()>> tasks;
    std::vector<DialogRequest> shown;
    std::vector<std::function<void(bool)>> answers;
    bool dialogs_reach_ui = true;
    Result<std::optional<UpdateRecord>> check = std::optional<UpdateRecord>{};
    Status install = ok_status();
    int installs = 0, restarts = 0, checks = 0;

    UpdateFlowShell shell() {
        UpdateFlowShell s;
        s.spawn = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
        s.show_dialog = [this](DialogRequest r, std::function<void(bool)> a) {
            if (!dialogs_reach_ui) return false;
            shown.push_back(std::move(r));
            answers.push_back(std::move(a));
            return true;
        };
        s.create_updater = [] {
            return create_updater({{"https://u/"}, "k", "passive"}, {"1.0.0", "linux", "x86_64", {}},
                                  "Duvarel", {"duvarel"}, true, [] {});
        };
        s.fetch = [this](const std::string&) -> Result<FetchedAnswer> {
            ++checks;
            if (!check) return Error{check.error()};
            if (!*check) return FetchedAnswer{204, ""};
            return FetchedAnswer{200, R"({"version": ")" + (*check)->version +
                                          R"(", "url": "https://d/p.zip", "signature": "s"})"};
        };
        s.download_and_install = [this](const UpdateRecord& r) {
            ++installs;
            EXPECT_EQ(r.download_url, "https://d/p.zip");
            return install;
        };
        s.restart = [this] { ++restarts; };
        return s;
    }
    void run_tasks() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
};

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
    DialogRequest notice = update_failure_notice("The signature verification failed");
    EXPECT_EQ(notice.message,
              "Nao foi possivel atualizar agora (The signature verification failed). "
              "Tente de novo mais tarde ou baixe o cliente no site.");
    EXPECT_EQ(notice.kind, DialogKind::Warning);
    EXPECT_TRUE(notice.confirm_label.empty() && notice.cancel_label.empty());
}

TEST(UpdateFlow, CheckRunsInTheBackgroundAndIsSilentWithoutAnUpdate) {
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
        Status install;
        int installs, restarts;
        std::size_t dialogs;
    } cases[] = {
        {"later", false, ok_status(), 0, 0, 1},
        {"install, restart", true, ok_status(), 1, 1, 1},
        {"install fails", true, Error{"`Download request failed with status: 404 Not Found`"}, 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell f;
        f.check = std::optional<UpdateRecord>(offered("1.2.0"));
        f.install = c.install;
        start_update_check(f.shell());
        f.run_tasks();
        EXPECT_EQ(f.shown.size(), 1u);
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
            f.answers[1](true);
            f.run_tasks();
            EXPECT_EQ(f.installs, 1) << "no second attempt";
        }
    }
}

TEST(UpdateFlow, PromptThatCannotReachTheUiIsDropped) {
    FakeShell f;
    f.check = std::optional<UpdateRecord>(offered("1.2.0"));
    f.dialogs_reach_ui = false;
    start_update_check(f.shell());
    f.run_tasks();
    EXPECT_TRUE(f.shown.empty());
    EXPECT_EQ(f.installs, 0);
}

}  // namespace
}  // namespace duvarel
