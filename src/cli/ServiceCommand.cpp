// rozoruza-cli service: the headless service in the foreground, and its
// systemd units (install, uninstall, status, units).
#include "Command.h"
#include "HeadlessService.h"
#include "ServiceUnits.h"

namespace rz::cli {
namespace {

// One set of values shared by the subcommands: install, uninstall and status write the same user
// and root, install and units the same serviceUser.
struct TServiceOptions {
    bool user = false;
    std::string root;
    std::string serviceUser;
};

TRegisterCommand reg(65, [](CLI::App &app) {
    auto o = std::make_shared<TServiceOptions>();
    auto *sub = app.add_subcommand(
        "service", "Executa o serviço sem interface gráfica (horários, recuperação, avisos por e-mail, "
                   "atualizações) até SIGTERM; ou instala, remove e mostra o serviço do systemd");
    sub->footer(
        "Sem subcomando, o serviço roda em primeiro plano e registra no journal (saída de erros). "
        "SIGTERM encerra (um backup em andamento é cancelado e registrado); SIGHUP relê ROZoruza.ini, "
        "rozoruza.conf e a configuração. Enquanto ele roda, backup, status, config, config set, "
        "history e check são executados por ele. Códigos de saída: 0 encerrado; 3 a pasta do "
        "programa já está em uso (o programa RO-Zoruza aberto, outro serviço); 4 o serviço não pôde "
        "iniciar.");
    // Gives install, uninstall and status the same two options, so that a unit installed with
    // --user or --root can be found again by the other two with the same words. units goes without
    // them, as it writes both kinds into the program folder.
    const auto addPlacement = [o](CLI::App *command) {
        command->add_flag("--user", o->user,
                          "O serviço deste usuário (~/.config/systemd/user) em vez do sistema");
        command->add_option(
            "--root", o->root,
            "Pasta que faz as vezes da raiz do sistema (uma imagem sendo preparada): a unidade vai "
            "para dentro dela e o systemd não é chamado");
    };
    auto *install = sub->add_subcommand(
        "install",
        "Instala a unidade do systemd (a que \"make install\" gravou na pasta do programa), cria o "
        "usuário do serviço, entrega-lhe a pasta do programa e habilita e inicia o serviço");
    addPlacement(install);
    // The option itself is kept because its count tells "not given" from a given value. Not given
    // becomes nullopt, which lets InstallServiceUnit use the unit in the program folder and the
    // user it names; any given value makes it write a new text.
    auto *userOption =
        install->add_option("--service-user", o->serviceUser,
                            "Usuário do serviço do sistema (padrão: o da unidade, ou rozoruza)");
    auto *uninstall = sub->add_subcommand("uninstall", "Para, desabilita e remove o serviço do systemd");
    addPlacement(uninstall);
    auto *status =
        sub->add_subcommand("status", "Mostra se o serviço está instalado, habilitado e em execução");
    addPlacement(status);
    auto *units = sub->add_subcommand(
        "units",
        "Grava na pasta do programa as unidades do systemd (rozoruza.service e rozoruza-user.service)");
    units->add_option("--service-user", o->serviceUser, "Usuário do serviço do sistema (padrão: rozoruza)");
    // The subcommand pointers belong to the CLI::App, which must still exist when this runs. The
    // first one parsed decides; with none, the service itself runs in the foreground.
    return [o, install, uninstall, status, units, userOption]() {
        const TServiceUnitKind kind = o->user ? TServiceUnitKind::User : TServiceUnitKind::System;
        if (install->parsed())
            return InstallServiceUnit(kind, o->root,
                                      userOption->count() ? std::optional<std::string>(o->serviceUser)
                                                          : std::nullopt);
        if (uninstall->parsed()) return UninstallServiceUnit(kind, o->root);
        if (status->parsed()) return ShowServiceUnit(kind, o->root);
        // units has no stored unit to take a user from, so an empty name becomes the default here.
        if (units->parsed())
            return WriteUnitFiles(o->serviceUser.empty() ? DefaultServiceUser : o->serviceUser);
        return RunHeadlessService(CommandLine());
    };
});

} // namespace
} // namespace rz::cli
