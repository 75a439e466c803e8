#include "lib/updater/update_flow.h"

#include <memory>
#include <new>

#include "lib/core/utf8.h"

namespace duvarel {
namespace {

// The part of an error text quoted in the failure notice.
constexpr std::size_t kMaxNoticeError = 600;

void check_and_prompt(const UpdateFlowShell& shell) {
    auto updater = shell.create_updater();
    if (!updater) return;  // nothing is shown for a check the player did not ask for
    auto result = check_for_update(*updater, shell.fetch);
    if (!result || !*result) return;
    // The record moves into the answer handler, which the install task reads it from.
    auto record = std::make_shared<UpdateRecord>(std::move(**result));
    DialogRequest prompt = update_prompt(record->version);
    shell.show_dialog(std::move(prompt), [shell, record](bool confirmed) {
        if (!confirmed) return;
        shell.spawn([shell, record] { install_update_task(shell, *record); });
    });
}

}  // namespace

DialogRequest update_prompt(const std::string& version) {
    return {"Uma nova versao do cliente Duvarel esta disponivel (" + version +
                ").\n\nAtualizar agora? O cliente vai fechar, instalar e abrir de novo.",
            kUpdateTitle, DialogKind::Info, "Atualizar agora", "Depois"};
}

DialogRequest update_failure_notice(const std::string& error) {
    return {"Nao foi possivel atualizar agora (" + bounded_text(error, kMaxNoticeError) +
                "). Tente de novo mais tarde ou baixe o cliente no site.",
            kUpdateTitle, DialogKind::Warning, "", ""};
}

void start_update_check(const UpdateFlowShell& shell) {
    shell.spawn([shell] { update_check_task(shell); });
}

void update_check_task(const UpdateFlowShell& shell) {
    try {
        check_and_prompt(shell);
    } catch (...) {
        // nothing is shown for a check the player did not ask for, whatever went wrong
    }
}

void install_update_task(const UpdateFlowShell& shell, const UpdateRecord& record) {
    Status installed = Error{"unknown error"};
    try {
        installed = shell.download_and_install(record);
    } catch (const std::bad_alloc&) {
        installed = Error{"out of memory"};
    } catch (const std::exception& e) {
        installed = Error{e.what()};
    } catch (...) {
    }
    if (installed) {
        shell.restart();
        return;
    }
    shell.show_dialog(update_failure_notice(installed.error()), [](bool) {});
}

}  // namespace duvarel
