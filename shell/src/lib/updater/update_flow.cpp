#include "lib/updater/update_flow.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>

#include "lib/core/system.h"
#include "lib/core/utf8.h"
#include "lib/updater/install.h"
#include "lib/updater/update_state.h"

namespace duvarel {
namespace {

// The check with what the client remembers: the state is replaced only after a check whose every
// rule passed, and is left byte for byte as it was otherwise.
Result<std::optional<UpdateRecord>> remembering_check(const UpdaterHost& host, const Updater& updater) {
    CheckMemory memory{host.clock ? host.clock() : static_cast<std::int64_t>(std::time(nullptr)), {}};
    const std::string path = path_utf8(host.update_state_file);
    if (!path.empty()) {
        UpdateStateRead read = read_update_state(path, host.limits.update_state_bytes);
        memory.state = std::move(read.state);
        if (read.problem) std::fprintf(stderr, "%s\n", read.problem->c_str());
    }
    auto result =
        check_for_update(updater, host.fetch_manifest, host.limits, &memory, host.fetch_manifest_fresh);
    if (memory.accepted && !path.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(host.update_state_file.parent_path(), ec);
        (void)write_update_state(path, *memory.accepted);  // next time, then
    } else if (auto line = stale_manifest_line(memory.state, memory.now, host.limits)) {
        std::fprintf(stderr, "%s\n", line->c_str());  // for support; the player is told nothing
    }
    return result;
}

void check_and_prompt(const UpdaterHost& host) {
    auto updater = host.create_updater();
    if (!updater) return;  // nothing is shown for a check the player did not ask for
    auto result = remembering_check(host, *updater);
    if (!result || !*result) return;
    // The record moves into the answer handler, which the install task reads it from.
    auto record = std::make_shared<UpdateRecord>(std::move(**result));
    DialogRequest prompt = update_prompt(record->version);
    host.show_dialog(std::move(prompt), [host, record](bool confirmed) {
        if (!confirmed) return;
        host.spawn([host, record] { install_update_task(host, *record); });
    });
}

}  // namespace

DialogRequest update_prompt(const std::string& version) {
    return {"Uma nova versao do cliente Duvarel esta disponivel (" + version +
                ").\n\nAtualizar agora? O cliente vai fechar, instalar e abrir de novo.",
            kUpdateTitle, DialogKind::Info, "Atualizar agora", "Depois"};
}

DialogRequest update_failure_notice(const std::string& error, const UpdaterLimits& limits) {
    return {"Nao foi possivel atualizar agora (" + bounded_text(error, limits.notice_error_bytes) +
                "). Tente de novo mais tarde ou baixe o cliente no site.",
            kUpdateTitle, DialogKind::Warning, "", ""};
}

void start_update_check(const UpdaterHost& host) {
    host.spawn([host] { update_check_task(host); });
}

void update_check_task(const UpdaterHost& host) {
    try {
        check_and_prompt(host);
    } catch (const std::exception& e) {
        // nothing is shown for a check the player did not ask for, whatever went wrong
        std::fprintf(stderr, "duvarel: the update check ended with an error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "duvarel: the update check ended with an unknown error\n");
    }
}

void install_update_task(const UpdaterHost& host, const UpdateRecord& record) {
    Status installed = Error{"unknown error"};
    try {
        installed = host.upgrade_by_package_manager ? host.upgrade_by_package_manager(record)
                                                    : download_and_install(record, nullptr, nullptr, host);
    } catch (const std::bad_alloc&) {
        installed = Error{"out of memory"};
    } catch (const std::exception& e) {
        installed = Error{e.what()};
    } catch (...) {
        std::fprintf(stderr, "duvarel: the update ended with an unknown error\n");
    }
    if (installed) {
        host.restart();
        return;
    }
    // The player said no at the system's password prompt: nothing to report; nothing is stored,
    // so the next start offers the version again.
    if (installed.error_kind() == ErrorKind::Declined) return;
    host.show_dialog(update_failure_notice(installed.error(), host.limits), [](bool) {});
}

}  // namespace duvarel
