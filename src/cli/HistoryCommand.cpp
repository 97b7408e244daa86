// rozoruza-cli history [N]: the run history (LOGS), one line per run, or run N in full.
#include "Command.h"
#include "SettingsCommon.h"
#include "UsageErrors.h"

#include "toolkit/Text.h"

#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

struct THistoryOptions {
    std::int64_t codi = 0;
    bool html = false;
};

std::string YesNo(bool v) {
    return v ? "sim" : "não";
}

int Run(const THistoryOptions &o, bool show) {
    int code = ExitOk;
    auto dm = OpenSettings(code);
    if (!dm) return code;
    // show is false only when no record was asked for; the table is then printed and the html
    // option has no effect.
    if (!show) {
        // The alignment flags of a stream persist, so each row switches back to left for its first
        // columns after the previous row ended in right. Widths are minimums: a longer value
        // pushes the rest of its row to the right instead of being cut.
        std::cout << "CODI   DATA                 RESULTADO  ARQUIVOS  PASTAS  BANCOS  TAMANHO\n";
        for (const auto &l : dm->Logs())
            std::cout << std::left << std::setw(6) << l.Codi << " " << std::setw(20) << DateTimeText(l.Data)
                      << " " << std::setw(10) << (l.Sucesso ? "sucesso" : "erros") << " " << std::right
                      << std::setw(8) << l.Arquivos << "  " << std::setw(6) << l.Pastas << "  "
                      << std::setw(6) << l.Bancos << "  " << SizeText(l.Tamanho) << "\n";
        std::cout << std::flush;
        return ExitOk;
    }
    // The result is empty when no run has this number, which ends with ExitFailure and nothing on
    // standard output.
    const auto log = dm->Log(o.codi);
    if (!log) {
        std::cerr << "ERRO! Não há registro de backup com o número " << o.codi << "." << std::endl;
        return ExitFailure;
    }
    // The report goes out alone, without the summary lines, so standard output can be redirected
    // into an HTML file.
    if (o.html) {
        std::cout << log->Html << std::endl;
        return ExitOk;
    }
    std::cout << "Backup " << log->Codi << " — " << DateTimeText(log->Data) << "\n"
              << "Resultado: " << (log->Sucesso ? "sucesso" : "com erros") << "\n"
              << "Arquivos: " << log->Arquivos << "   Pastas: " << log->Pastas << "   Bancos: " << log->Bancos
              << "\n"
              << "Tamanho: " << SizeText(log->Tamanho) << "\n"
              << "Cópia local: " << YesNo(log->Local) << "   Nuvem: " << YesNo(log->Nuvem)
              << "   E-mail: " << YesNo(log->Email) << "\n\n"
              << log->Info << std::endl;
    return ExitOk;
}

TRegisterCommand reg(50, [](CLI::App &app) {
    // Both spellings of the command write into this one object, so Run does not need to know which
    // was used. The closure keeps it alive until the command runs.
    auto o = std::make_shared<THistoryOptions>();
    auto *sub = app.add_subcommand(
        "history", "Lista o histórico de backups ou, com o número de um registro, mostra-o completo");
    sub->add_option("CODI", o->codi, "número do registro (CODI) a mostrar")->check(RowNumber());
    sub->add_flag("--html", o->html, "Mostra o relatório HTML em vez das mensagens");
    // "history show N" is the older spelling of "history N".
    auto *show = sub->add_subcommand("show", "O mesmo que \"history CODI\"");
    show->add_option("CODI", o->codi, "número do registro (CODI) a mostrar")->required()->check(RowNumber());
    show->add_flag("--html", o->html, "Mostra o relatório HTML em vez das mensagens");
    sub->footer("Códigos de saída: 0 sucesso; 2 uso incorreto; 3 ROZORUZA.FDB em uso por outro processo; "
                "4 registro não encontrado.");
    // "history" leaves codi at 0 and lists; "history 7" sets it to 7 and shows that run; "history
    // show 7" meets both conditions. The show pointer belongs to the CLI11 app, which must outlive
    // this closure.
    return [o, show]() { return Run(*o, show->parsed() || o->codi > 0); };
});

} // namespace
} // namespace rz::cli
