// rozoruza-cli check: the verdict of the settings check, as the dashboard shows it.
#include "Command.h"
#include "DesktopForwarding.h"

#include "app/StoredQueries.h"

namespace rz::cli {
namespace {

TRegisterCommand reg(40, [](CLI::App &app) {
    auto *sub = app.add_subcommand("check", "Verifica a configuração gravada e mostra o resultado");
    sub->footer(
        "Com o programa RO-Zoruza ou o serviço em execução, o resultado é informado por eles. Códigos de "
        "saída: 0 \"Todas as configurações estão corretas!\"; 3 ROZORUZA.FDB em uso por outro processo; 4 a "
        "configuração tem um problema (a mensagem diz qual).");
    return []() { return RunQuery({TStoredQuery::Check}); };
});

} // namespace
} // namespace rz::cli
