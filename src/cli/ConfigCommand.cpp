// rozoruza-cli config: shows the stored configuration and this computer's
// preferences of ROZoruza.ini "Config", sets CONFIG columns and those keys
// with the settings window's rules, and sets the two passwords.
#include "Command.h"
#include "ConfigAssignments.h"
#include "DesktopForwarding.h"
#include "SettingsCommon.h"
#include "UsageErrors.h"

#include "app/DesktopChannel.h"
#include "app/LocalSettings.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

#include <iostream>
#include <unistd.h>

namespace rz::cli {
namespace {

struct TConfigOptions {
    std::vector<std::string> assignments; // COLUMN VALUE pairs
    std::string which;                    // protection | cloud | archive
    bool show = false;                    // archive: shows the stored password
};

// What the record still lacks, as "check" words it: one "Aviso: " line on
// standard error for each failing rule, the one "check" shows first.
void PrintRemainingProblems(Tdm &dm, const TConfigRow &row, std::ostream &err = std::cerr) {
    for (const std::string &problem : SettingsProblems(row, ActiveFolders(dm)))
        err << "Aviso: " << problem << "\n";
    err << std::flush;
}

// The service holds the database: it stores the values, behind the
// protection password it asks for.
int ForwardSet(const std::vector<std::string> &assignments) {
    // Fields cross the channel separated by tabs: one inside a value would
    // shift every pair after it, so such a value is refused here.
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        if (!HasControlCharacters(assignments[i])) continue;
        const std::string &column = assignments[i - i % 2];
        PrintMessage(std::cerr,
                     "ERRO!|" +
                         (i % 2 ? OneLineFieldError(column, assignments[i])
                                : "O nome de coluna \"" + column + "\" tem caracteres de controle.") +
                         "|Nada foi gravado.");
        return ExitUsage;
    }
    std::vector<std::string> fields{ConfigSetRequest};
    fields.insert(fields.end(), assignments.begin(), assignments.end());
    int code = ExitOk;
    bool passwordAsked = false;
    for (int round = 0; round < 2; ++round) {
        if (RequestLine(fields).size() > DesktopRequestMaxLength) {
            std::cerr << "Uso incorreto: com o serviço em execução, um comando \"config set\" leva no máximo "
                      << DesktopRequestMaxLength << " bytes; divida as alterações em vários comandos."
                      << std::endl;
            return ExitUsage;
        }
        if (!ForwardCommand(fields, code, &passwordAsked)) {
            PrintDatabaseHeld();
            return ExitDatabaseBusy;
        }
        if (!passwordAsked) return code;
        const std::string password = ReadSecret("Informe a senha: ");
        if (password.find('\t') != std::string::npos) {
            std::cerr << "Senha de proteção incorreta!" << std::endl;
            return ExitWrongProtection;
        }
        fields.erase(fields.begin());
        fields.insert(fields.begin(), {ConfigSetWithPasswordRequest, password});
    }
    std::cerr << "Senha de proteção incorreta!" << std::endl;
    return ExitWrongProtection;
}

int Set(const TConfigOptions &o) {
    if (o.assignments.size() % 2 != 0) {
        std::cerr << "Uso incorreto: informe pares COLUNA VALOR." << std::endl;
        return ExitUsage;
    }
    int code = ExitOk;
    auto dm = OpenSettings(code, false);
    if (!dm) return code == ExitDatabaseBusy ? ForwardSet(o.assignments) : code;
    if (!AskProtection(*dm)) return ExitWrongProtection;
    return ApplyConfigAssignments(*dm, o.assignments, std::cout, std::cerr);
}

} // namespace

// Each value is judged on its own, and a wrong one refuses the whole command
// with nothing stored. What the record as a whole still lacks does not stop
// the change (a command line fills the record in one value at a time, where
// the settings window checks all its fields on saving): it is only told.
int ApplyConfigAssignments(Tdm &dm, const std::vector<std::string> &assignments, std::ostream &out,
                           std::ostream &err) {
    if (assignments.empty() || assignments.size() % 2 != 0) {
        err << "Uso incorreto: informe pares COLUNA VALOR." << std::endl;
        return ExitUsage;
    }
    TConfigRow row = dm.Config;                                   // stored only when every value passed
    std::vector<std::pair<std::string, std::string>> preferences; // ROZoruza.ini keys and values
    for (std::size_t i = 0; i < assignments.size(); i += 2) {
        const std::string &column = assignments[i];
        const std::string &value = assignments[i + 1];
        std::string error;
        if (const TLocalSetting *setting = IsConfigColumn(column) ? nullptr : FindLocalSetting(column)) {
            error = LocalSettingValueError(*setting, value);
            if (error.empty()) {
                preferences.emplace_back(setting->key, value);
                continue;
            }
            PrintMessage(err, "ERRO!|" + error + "|(chave " + setting->key +
                                  " de ROZoruza.ini)|Nada foi gravado.");
            return ExitUsage;
        }
        if (SetConfigColumn(row, column, value, error)) continue;
        PrintMessage(err, "ERRO!|" + error +
                              (IsConfigColumn(column) ? "|(campo " + UpperCase(Trim(column)) + ")" : "") +
                              "|Nada foi gravado.");
        return ExitUsage;
    }
    if (!preferences.empty()) {
        // In one write, which throws (exit code 4) before the database changes.
        TIniFile &ini = ProgramIni();
        TIniFile::TDeferredWrites together(ini);
        for (const auto &[key, value] : preferences) {
            std::string error;
            SetLocalSetting(ini, key, value, error); // checked above
        }
        together.Write();
    }
    const bool encryptionTurnedOn = row.Criptografar && !dm.Config.Criptografar;
    dm.Config = row;
    SaveSettings(dm);
    out << "Configuração gravada." << std::endl;
    if (encryptionTurnedOn) err << msg::EncryptionWarning << std::endl;
    PrintRemainingProblems(dm, row, err);
    return ExitOk;
}

namespace {

// The archive password in the clear, for the office to keep it: only past
// the protection password.
int ShowArchivePassword() {
    int code = ExitOk;
    auto dm = OpenSettings(code);
    if (!dm) return code;
    if (!AskProtection(*dm)) return ExitWrongProtection;
    if (IsBlank(dm->Config.SenhaArquivo)) {
        std::cerr << "Nenhuma senha do backup foi definida." << std::endl;
        return ExitFailure;
    }
    std::cout << UnprotectText(dm->Config.SenhaArquivo) << std::endl;
    return ExitOk;
}

int Password(const TConfigOptions &o) {
    const bool protection = o.which == "protection", archive = o.which == "archive";
    if (o.show && !archive) {
        std::cerr << "Uso incorreto: --show vale só para a senha do backup (archive)." << std::endl;
        return ExitUsage;
    }
    if (o.show) return ShowArchivePassword();
    int code = ExitOk;
    auto dm = OpenSettings(code);
    if (!dm) return code;
    if (!AskProtection(*dm)) return ExitWrongProtection;
    std::string typed = ReadSecret(protection ? "Nova senha de proteção (vazia remove a proteção): "
                                   : archive  ? "Senha do backup, que criptografa os arquivos (vazia apaga): "
                                              : "Senha da conta de backup na nuvem (vazia apaga): ");
    if (::isatty(STDIN_FILENO) && ReadSecret("Confirme a senha: ") != typed) {
        std::cerr << "ERRO! As senhas não conferem; nada foi alterado." << std::endl;
        return ExitFailure;
    }
    if (archive) {
        const std::string error = ArchivePasswordError(typed);
        if (!error.empty()) {
            PrintMessage(std::cerr, "ERRO!|" + error + "|Nada foi alterado.");
            return ExitUsage;
        }
        if (typed.empty() && dm->Config.Criptografar) {
            PrintMessage(std::cerr,
                         "ERRO!|A criptografia do backup está ligada: desligue-a antes de apagar a "
                         "senha (config set CRIPTOGRAFAR false).|Nada foi alterado.");
            return ExitUsage;
        }
    }
    TConfigRow row = dm->Config;
    if (protection)
        row.SenhaProt = ProtectText(UpperCase(typed)); // typed in capitals, as in the window
    else if (archive)
        row.SenhaArquivo = typed.empty() ? std::string() : ProtectText(typed);
    else
        row.BackSenha = ProtectText(typed);
    dm->Config = row;
    SaveSettings(*dm);
    std::cout << (typed.empty() ? "Senha removida." : "Senha gravada.") << std::endl;
    PrintRemainingProblems(*dm, row);
    return ExitOk;
}

TRegisterCommand reg(20, [](CLI::App &app) {
    auto o = std::make_shared<TConfigOptions>();
    auto *sub =
        app.add_subcommand("config", "Mostra ou altera a configuração gravada (senhas nunca são mostradas)");
    sub->footer("Sem subcomando mostra a configuração. Quando há senha de proteção, cada alteração a pede "
                "(ou lê da entrada padrão quando ela não é um terminal).\n"
                "Cada valor é verificado sozinho (formato, tamanho, caracteres, horário, número e sua faixa, "
                "CPF/CNPJ, e-mail, padrões de exclusão); um valor inválido recusa o comando inteiro e nada é "
                "gravado. O que ainda falta "
                "na configuração como um todo não impede a gravação: cada problema restante é mostrado "
                "na saída de erros como \"Aviso: \" seguido do mesmo texto do comando check.\n"
                "Códigos de saída: 0 gravado (mesmo com avisos); 2 uso incorreto, valor inválido ou senha "
                "de proteção incorreta; 3 ROZORUZA.FDB em uso por outro processo; 4 a alteração não pôde "
                "ser feita.");
    auto *set = sub->add_subcommand(
        "set", "Altera colunas de CONFIG e chaves da seção [Config] de ROZoruza.ini, um valor de cada vez: "
               "COLUNA VALOR [COLUNA VALOR ...] (ex.: config set LOCAL_PASTA /srv/copias ManterDiarios 7; "
               "booleanos true/false ou sim/não; horários hh:mm; ExclusoesGlobais com os padrões separados "
               "por ;; UnidadeLocalUUID vazio aceita a próxima unidade conectada)");
    set->add_option("PARES", o->assignments, "pares COLUNA VALOR")->required()->expected(2, -1);
    auto *password =
        sub->add_subcommand("password", "Define ou apaga a senha de proteção (protection), a senha "
                                        "da conta na nuvem (cloud) ou a senha do backup, que criptografa "
                                        "os arquivos (archive); a senha é lida sem eco, nunca de "
                                        "um argumento");
    password->add_option("SENHA", o->which, "protection, cloud ou archive")
        ->required()
        ->check(OneOf({"protection", "cloud", "archive"}));
    password->add_flag(
        "--show", o->show,
        "mostra a senha do backup gravada (archive), para guardá-la; pede a senha de proteção");
    return [o, set, password]() {
        if (set->parsed()) return Set(*o);
        if (password->parsed()) return Password(*o);
        return RunQuery({TStoredQuery::Config});
    };
});

} // namespace
} // namespace rz::cli
