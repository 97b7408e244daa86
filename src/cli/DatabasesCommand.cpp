// rozoruza-cli databases: the Firebird databases dumped by each run (BANCOS).
#include "Command.h"
#include "SettingsCommon.h"
#include "UsageErrors.h"

#include "settings/ConfigEdit.h"
#include "toolkit/Text.h"

#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

// Lists the stored Firebird databases or changes one row of them per call. Usage is checked before
// the settings are opened, and listing ends before the protection password is asked. Adding,
// removing, enabling and disabling all need that password and share one SaveSettings at the end. A
// refused value or an unknown row returns before that save.
struct TDatabaseOptions {
    std::string action;
    // 0 stands for "not given", which Run refuses for the actions that need a row.
    std::int64_t codi = 0;
    std::string server = "localhost";
    int port = 3050;
    std::string database;
    bool firebird3 = false;
};

int Run(const TDatabaseOptions &o) {
    if (o.action == "add" && IsBlank(o.database)) {
        std::cerr << "Uso incorreto: informe o banco de dados (--database)." << std::endl;
        return ExitUsage;
    }
    // The parser leaves CODI optional because list and add work without it, so remove, enable and
    // disable have to demand it here.
    if (o.action != "list" && o.action != "add" && o.codi <= 0) {
        std::cerr << "Uso incorreto: informe o número da linha (CODI); veja \"databases list\"." << std::endl;
        return ExitUsage;
    }
    int code = ExitOk;
    auto dm = OpenSettings(code);
    // OpenSettings puts the exit code to return in code when it yields no settings.
    if (!dm) return code;
    if (o.action == "list") {
        // setw holds for one output only, so it is set again for each row; "ativo" is padded to
        // the length of "inativo" to keep the names aligned.
        for (const auto &row : dm->Bancos())
            std::cout << std::setw(5) << row.Codi << "  " << (row.Ativo ? "ativo  " : "inativo") << "  "
                      << NomeBanco(row) << "\n";
        std::cout << std::flush;
        return ExitOk;
    }
    if (!AskProtection(*dm)) return ExitWrongProtection;
    if (o.action == "add") {
        // Joining the two texts lets one call judge both. This and the next check see them as
        // typed, before Trim, so a line break at the end is refused instead of being cut off.
        if (!FitsWin1252(o.server + o.database)) {
            std::cerr
                << "ERRO! O servidor ou o banco tem caracteres que as configurações do sistema não aceitam."
                << std::endl;
            return ExitFailure;
        }
        if (HasControlCharacters(o.server + o.database)) {
            std::cerr << "ERRO! O servidor ou o banco tem caracteres de controle, como quebras de linha e "
                         "tabulações, que as configurações do sistema não aceitam."
                      << std::endl;
            return ExitFailure;
        }
        TBancoRow row;
        row.Servidor = Trim(o.server);
        row.Porta = o.port;
        row.Banco = Trim(o.database);
        row.Firebird3 = o.firebird3;
        // The number given to the new row is stored back so that the message can show the CODI
        // that remove, enable and disable expect.
        row.Codi = dm->AddBanco(row);
        std::cout << "Incluído " << row.Codi << ": " << NomeBanco(row) << std::endl;
    } else {
        // Only remove, enable and disable get this far. The last two share SetAtivo, whose flag is
        // true for enable and false for disable.
        const bool done = o.action == "remove" ? dm->DeleteRow(TLista::Bancos, o.codi)
                                               : dm->SetAtivo(TLista::Bancos, o.codi, o.action == "enable");
        // A false result is taken as a number with no row: "databases remove 99" without a row 99
        // ends here with exit code 4.
        if (!done) {
            std::cerr << "ERRO! Não há banco de dados com o número " << o.codi << "." << std::endl;
            return ExitFailure;
        }
        std::cout << (o.action == "remove"   ? "Excluído: "
                      : o.action == "enable" ? "Ativado: "
                                             : "Desativado: ")
                  << o.codi << std::endl;
    }
    SaveSettings(*dm);
    return ExitOk;
}

TRegisterCommand reg(32, [](CLI::App &app) {
    // Owned jointly with the returned function, which runs after parsing, when this lambda's
    // locals no longer exist.
    auto o = std::make_shared<TDatabaseOptions>();
    auto *sub =
        app.add_subcommand("databases", "Lista ou altera os bancos de dados Firebird do backup (BANCOS)");
    sub->add_option("AÇÃO", o->action, "list, add, remove, enable ou disable")
        ->required()
        ->check(OneOf({"list", "add", "remove", "enable", "disable"}));
    // The second positional, so "databases disable 7" gives action "disable" and codi 7.
    sub->add_option("CODI", o->codi, "número da linha (remove, enable, disable)")->check(RowNumber());
    sub->add_option("--server", o->server, "Servidor Firebird (vazio: arquivo local); padrão localhost");
    sub->add_option("--port", o->port, "Porta do servidor (0: a padrão); padrão 3050")
        ->check(WholeNumber(0, 65535));
    sub->add_option("--database", o->database, "Caminho ou apelido do banco no servidor");
    sub->add_flag("--firebird3", o->firebird3, "O banco pertence a um servidor Firebird 3.0 (senão 2.5)");
    sub->footer("Códigos de saída: 0 sucesso; 2 uso incorreto ou senha de proteção incorreta; 3 ROZORUZA.FDB "
                "em uso por outro processo; 4 linha não encontrada ou valor recusado.");
    return [o]() { return Run(*o); };
});

} // namespace
} // namespace rz::cli
