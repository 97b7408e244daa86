// rozoruza-cli history [N]: the run history (LOGS), one line per run, or run N in full.
#include "Command.h"
#include "DesktopForwarding.h"
#include "UsageErrors.h"

#include "app/StoredQueries.h"

namespace rz::cli {
namespace {

struct THistoryOptions {
    std::int64_t codi = 0;
    bool html = false;
};

TRegisterCommand reg(50, [](CLI::App &app) {
    auto o = std::make_shared<THistoryOptions>();
    auto *sub = app.add_subcommand(
        "history", "Lista o histórico de backups ou, com o número de um registro, mostra-o completo");
    sub->add_option("CODI", o->codi, "número do registro (CODI) a mostrar")->check(RowNumber());
    sub->add_flag("--html", o->html, "Mostra o relatório HTML em vez das mensagens");
    // "history show N" is the older spelling of "history N".
    auto *show = sub->add_subcommand("show", "O mesmo que \"history CODI\"");
    show->add_option("CODI", o->codi, "número do registro (CODI) a mostrar")->required()->check(RowNumber());
    show->add_flag("--html", o->html, "Mostra o relatório HTML em vez das mensagens");
    sub->footer("Com o programa RO-Zoruza ou o serviço em execução, o histórico é informado por eles. "
                "Códigos de saída: 0 sucesso; 2 uso incorreto; 3 ROZORUZA.FDB em uso por outro processo; "
                "4 registro não encontrado.");
    return [o, show]() {
        TStoredQuery query;
        query.Kind = TStoredQuery::History;
        if (show->parsed() || o->codi > 0) {
            query.Record = o->codi;
            query.Html = o->html;
        }
        return RunQuery(query);
    };
});

} // namespace
} // namespace rz::cli
