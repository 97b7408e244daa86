// rozoruza-cli: the backups of RO-Zoruza without a desktop (cron, servers, scripts).
#include "Command.h"
#include "UsageErrors.h"

#include "toolkit/CrashSignals.h"
#include "toolkit/Version.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace rz::cli {

// The list is a static inside the function, built on the first call. Command objects at namespace
// scope in other source files can therefore use it while they are being initialised, whatever
// order those files are initialised in.
std::vector<TCommandRegistration> &Registrations() {
    static std::vector<TCommandRegistration> list;
    return list;
}

namespace {
std::vector<std::string> g_commandLine;
} // namespace

const std::vector<std::string> &CommandLine() {
    return g_commandLine;
}

namespace {

// Has to run before the commands are added: CLI11 subcommands take over the formatter, the option
// defaults and the help flag from their parent at the moment they are created.
void ConfigurePortuguese(CLI::App &app) {
    auto formatter = app.get_formatter();
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPÇÕES");
    formatter->label("SUBCOMMAND", "COMANDO");
    formatter->label("SUBCOMMANDS", "COMANDOS");
    formatter->label("Positionals", "Argumentos");
    formatter->label("Subcommands", "Comandos");
    formatter->label("REQUIRED", "OBRIGATÓRIO");
    formatter->label("TEXT", "TEXTO");
    formatter->label("INT", "NÚMERO");
    formatter->label("UINT", "NÚMERO");
    formatter->label("Needs", "Requer");
    formatter->label("Excludes", "Exclui");
    app.option_defaults()->group("Opções");
    app.set_help_flag("-h,--help", "Mostra esta ajuda e sai");
}

// The type of an option's value as the help shows it, in Portuguese; a
// check's description stays after it ("NÚMERO:de 0 a 65535").
void TranslateTypeName(CLI::Option &opt) {
    const std::string type = opt.get_type_name();
    for (const auto &[english, portuguese] :
         {std::pair{"INT", "NÚMERO"}, {"UINT", "NÚMERO"}, {"TEXT", "TEXTO"}}) {
        const std::string base = english;
        // The name must match whole or up to a ":". "INT:de 0 a 65535" matches INT because the
        // character after it is ":", while a longer word that merely starts with INT is left
        // alone.
        if (type.rfind(base, 0) == 0 && (type.size() == base.size() || type[base.size()] == ':')) {
            // Replaces only the base name; CLI11 appends the descriptions of the checks again
            // whenever the full type name is asked for.
            opt.type_name(portuguese);
            return;
        }
    }
}

// Every option and subcommand, at any depth, shows its group and the types
// of its values in Portuguese.
void TranslateGroups(CLI::App &app) {
    for (CLI::Option *opt : app.get_options()) {
        // Only the library's default group name is replaced, so a group that a command chose for
        // its option is kept.
        if (opt->get_group() == "Options") opt->group("Opções");
        TranslateTypeName(*opt);
    }
    // The empty filter returns all subcommands; the call without an argument would return only the
    // parsed ones, and there are none yet.
    for (CLI::App *sub : app.get_subcommands({})) {
        if (sub->get_group() == "Subcommands") sub->group("Comandos");
        TranslateGroups(*sub);
    }
}

} // namespace
} // namespace rz::cli

// Collects the registered commands, parses the arguments and runs the command chosen. Parsing and
// running have separate try blocks, so a malformed command line ends with ExitUsage and an
// exception from a command with ExitFailure.
int main(int argc, char **argv) {
    using namespace rz::cli;
    g_commandLine.assign(argv, argv + argc);
    // The command line has no developer mode: no core dump holds its passwords.
    rz::LimitCoreDumps(false);
    CLI::App app{
        std::string(rz::ApplicationTitle) + " " + rz::ExeVersionText(true) +
            " — cópias de segurança pela linha de comando.\n"
            "Códigos de saída: 0 sucesso; 1 backup com erros ou cancelado; 2 uso incorreto ou senha de "
            "proteção incorreta; "
            "3 banco de configuração em uso por outro processo; 4 falha ao executar o comando.",
        "rozoruza-cli"};
    ConfigurePortuguese(app);
    app.set_version_flag("--version", std::string(rz::ApplicationTitle) + " " + rz::ExeVersionText(false),
                         "Mostra a versão e sai");
    // Exactly one command is required; with none or several, the parse fails as a usage error.
    app.require_subcommand(1);

    auto &regs = Registrations();
    // A stable sort keeps commands with equal order numbers in the order they were registered.
    std::stable_sort(regs.begin(), regs.end(),
                     [](const auto &a, const auto &b) { return a.order < b.order; });
    std::vector<std::pair<CLI::App *, std::function<int()>>> runners;
    for (auto &reg : regs) {
        // Counting before and after shows whether the registration added a subcommand. If it did,
        // the newest one is paired with its runner; one that added nothing gets no runner.
        std::size_t before = app.get_subcommands({}).size();
        auto run = reg.add(app);
        auto subs = app.get_subcommands({});
        if (subs.size() > before) {
            subs.back()->group("Comandos");
            runners.emplace_back(subs.back(), std::move(run));
        }
    }

    // After all commands are registered, so that it reaches their options, and before parsing,
    // because the help text is produced from there.
    TranslateGroups(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "Uso incorreto: " << UsageErrorText(e, app) << "\nUse --help para ver as opções."
                  << std::endl;
        return ExitUsage;
    }

    try {
        for (auto &[sub, run] : runners)
            if (sub->parsed()) return run();
    } catch (const std::exception &e) {
        std::cerr << "ERRO! " << e.what() << std::endl;
        return ExitFailure;
    }
    return ExitUsage;
}
