// rozoruza-cli check: the verdict of the settings check, as the dashboard shows it.
#include "Command.h"
#include "SettingsCommon.h"

#include "app/MissingContent.h"
#include "settings/Validation.h"

#include <iostream>

namespace rz::cli {
namespace {

int Run() {
    int code = ExitOk;
    auto dm = OpenSettings(code);
    if (!dm) return code;
    // What the run would miss is named too: a folder moved away fails every run.
    const std::string verdict =
        CheckSettings(dm->Config, ActiveFolders(*dm), MissingContentText(LocalContentPaths(*dm)));
    std::cout << verdict << std::endl;
    return verdict == msg::SettingsOk ? ExitOk : ExitFailure;
}

TRegisterCommand reg(40, [](CLI::App &app) {
    auto *sub = app.add_subcommand("check", "Verifica a configuração gravada e mostra o resultado");
    sub->footer(
        "Códigos de saída: 0 \"Todas as configurações estão corretas!\"; 3 ROZORUZA.FDB em uso por outro "
        "processo; 4 a configuração tem um problema (a mensagem diz qual).");
    return []() { return Run(); };
});

} // namespace
} // namespace rz::cli
