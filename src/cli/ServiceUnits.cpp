/*
 * Builds the text of the systemd units, writes them into the program folder and installs, removes
 * or reports them. ServiceUnitText is the single source of the text; InstallServiceUnit prefers a
 * file that WriteUnitFiles left and generates a new text when there is none or a user is given.
 * Install, uninstall and status get their paths from UnitFolder and UnitTarget, so they agree on
 * where the unit and its link lie. Nothing is remembered between calls except on disk. A non-empty
 * root puts the files below that folder and leaves out the account, the chown and every systemctl
 * call.
 */
#include "ServiceUnits.h"

#include "Command.h"

#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz::cli {

namespace {

constexpr std::chrono::seconds CommandTimeout{120};

// A value of the unit in double quotes; '%' is the unit's specifier sign.
std::string Quoted(const std::string &text) {
    // "/opt/50%" becomes "/opt/50%%" within the quotes. Quotes and backslashes are not escaped
    // here; UnitPathProblem has to refuse them beforehand.
    return "\"" + ReplaceAll(text, "%", "%%") + "\"";
}

// "/opt/rz/" gives "/opt/rz", while a lone "/" stays as it is.
std::string Folder(const std::string &programFolder) {
    std::string folder = programFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// An empty HOME counts as unset. The account's entry comes next, and "/" is the last resort, so
// the result is not empty unless the entry's own folder is.
std::string Home() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Runs a system command with this program's output; its exit code, -1 when it could not run.
int Command(const std::vector<std::string> &argv) {
    TRunOptions options;
    options.inheritOutput = true;
    options.timeout = CommandTimeout;
    RunAndWait(argv, &options);
    return options.exitCode;
}

// The value of "Key=" in a unit's text (the first one), empty when none.
std::string UnitValue(const std::string &text, const std::string &key) {
    // Only a line that starts with the key and "=" at once counts, so comments and "User = x" are
    // passed over. Sections are not looked at.
    for (const std::string &line : SplitText(ReplaceAll(text, "\r\n", "\n"), "\n"))
        if (line.rfind(key + "=", 0) == 0) return Trim(line.substr(key.size() + 1));
    return "";
}

// Empty for a user unit, whose text has no User= line.
std::string ServiceUser(const std::string &unitText) {
    return UnitValue(unitText, "User");
}

} // namespace

// To be called before ServiceUnitText, which puts the folder into the text as it is. A line break
// in it would end the directive and start another. Bytes from 0x80 up pass, so accented folder
// names are accepted.
std::string UnitPathProblem(const std::string &programFolder) {
    for (unsigned char c : programFolder)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return "ERRO! A pasta do programa \"" + programFolder +
                   "\" tem caracteres que uma unidade do systemd não leva (aspas, barra invertida ou "
                   "caracteres de controle); instale o programa numa pasta sem eles.";
    if (programFolder.empty() || programFolder[0] != '/')
        return "ERRO! A pasta do programa precisa ser um caminho absoluto: " + programFolder;
    return "";
}

// The first character must be a letter or "_": "loja_1" passes, "1loja" and "-loja" do not. That
// also keeps a name from being read as an option by useradd, and without ":" it cannot change the
// meaning of the owner argument of chown.
bool IsServiceUserName(const std::string &name) {
    if (name.empty() || name.size() > 32) return false;
    if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

// Expects a folder accepted by UnitPathProblem and a name accepted by IsServiceUserName; it checks
// neither. Both kinds share the first part, and the user unit returns early without using
// serviceUser.
std::string ServiceUnitText(TServiceUnitKind kind, const std::string &programFolder,
                            const std::string &serviceUser) {
    const std::string folder = Folder(programFolder);
    const bool system = kind == TServiceUnitKind::System;
    // The unit explains itself to the administrator who reads it, in the users' language.
    std::string u;
    u += "# RO-Zoruza: backups agendados sem interface gráfica (rozoruza-cli service) da pasta do\n";
    u += "# programa " + folder + ".\n";
    u += system ? "# Serviço do sistema: \"rozoruza-cli service install\" o põe em /etc/systemd/system e o "
                  "habilita.\n"
                : "# Serviço do usuário: \"rozoruza-cli service install --user\" o põe em "
                  "~/.config/systemd/user e o "
                  "habilita.\n";
    u += "[Unit]\n";
    u += std::string("Description=RO-Zoruza: backups agendados sem interface gráfica") +
         (system ? "" : " (serviço do usuário)") + "\n";
    // A user's systemd manager does not know the system's network-online.target, so only the
    // system unit waits for it.
    if (system) {
        u += "# O FTP, o e-mail e os servidores dos bancos estão na rede.\n";
        u += "After=network-online.target\nWants=network-online.target\n";
    }
    u += "\n[Service]\nType=simple\n";
    // Only the path is quoted; "service" stays outside as an argument of its own:
    // ExecStart="/opt/rz/rozoruza-cli" service.
    u += "ExecStart=" + Quoted(folder + "/rozoruza-cli") + " service\n";
    u += "# SIGHUP relê ROZoruza.ini, rozoruza.conf e a configuração (systemctl reload rozoruza).\n";
    u += "ExecReload=/bin/kill -HUP $MAINPID\n";
    // A clean exit or a stop through systemctl does not bring the service back; a failure does,
    // after 30 seconds.
    u += "Restart=on-failure\nRestartSec=30\n";
    u += "# SIGTERM cancela o backup em andamento, que ainda grava o histórico e esvazia a pasta\n"
         "# temporária: só o processo principal o recebe, com tempo para isso; o que restar depois é\n"
         "# encerrado.\n";
    u += "KillMode=mixed\nTimeoutStopSec=180\n";
    // The quotes enclose the whole assignment, name included, as Environment= splits its value at
    // spaces. The slash taken off by Folder is put back here.
    u += "Environment=" + Quoted("ROZORUZA_HOME=" + folder + "/") + "\n";
    u += "# Backups, relatórios e registros legíveis só pelo usuário do serviço.\nUMask=0077\n";
    u += "# Nenhum privilégio a ganhar por programas setuid (gbak, rar, o instalador da atualização).\n";
    u += "NoNewPrivileges=yes\n";
    if (!system) {
        u += "# O gerenciador de um usuário não monta o isolamento de arquivos do serviço do sistema; o\n"
             "# limite são os direitos do próprio usuário.\n";
        u += "\n[Install]\nWantedBy=default.target\n";
        return u;
    }
    u += "# Um usuário só do serviço, dono da pasta do programa (banco, ini, registros, atualizações).\n";
    // InstallServiceUnit reads this line back through ServiceUser to learn whom to give the
    // program folder to, so it must keep the form "User=" at the start of a line.
    u += "User=" + serviceUser + "\n";
    u += "# Pastas do usuário do serviço, criadas pelo systemd: a casa, o cache (a pasta temporária de\n"
         "# cada backup, o backup anterior, os índices) e a pasta de execução (o canal e o bloqueio do\n"
         "# banco, 0700).\n";
    u += "StateDirectory=rozoruza\nCacheDirectory=rozoruza\nRuntimeDirectory=rozoruza\nRuntimeDirectoryMode="
         "0700\n";
    // In a system unit %S, %C and %t stand for /var/lib, /var/cache and /run, which makes HOME the
    // same /var/lib/rozoruza that useradd is given. This line must not go through Quoted, which
    // would double the "%" and turn the specifiers into plain text.
    u += "Environment=HOME=%S/rozoruza XDG_CACHE_HOME=%C/rozoruza XDG_RUNTIME_DIR=%t/rozoruza\n";
    u += "# Isolamento que ainda deixa ler as pastas do backup e gravar no destino. \"full\": /usr, /boot,\n"
         "# /efi e /etc só para leitura; o destino (em /srv, /mnt, um disco em /media) e as pastas do\n"
         "# backup ficam com os direitos do usuário do serviço. (\"strict\" exigiria cada destino em\n"
         "# ReadWritePaths=.)\n";
    u += "ProtectSystem=full\n";
    u += "# A pasta do programa é gravável mesmo abaixo de /usr.\n";
    u += "ReadWritePaths=" + Quoted(folder) + "\n";
    u += "# Pastas em /home podem entrar no backup, nunca ser gravadas: um destino ali precisa de\n"
         "# ReadWritePaths= num complemento (systemctl edit rozoruza).\n";
    u += "ProtectHome=read-only\n";
    // The service gets a /tmp of its own: files in the system's /tmp are not visible to it,
    // neither as a source nor as a destination.
    u += "PrivateTmp=yes\n";
    u += "# Só os dispositivos virtuais; discos montados continuam acessíveis como pastas.\n";
    u += "PrivateDevices=yes\n";
    u += "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n";
    u += "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\n";
    u += "# O canal local, e a rede para FTP, SMTP, HTTP e Firebird.\n";
    // A socket of any other family fails inside the service, so a new kind of connection needs its
    // family added here.
    u += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
    u += "RestrictNamespaces=yes\nRestrictRealtime=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n";
    u += "SystemCallArchitectures=native\nSystemCallFilter=@system-service\n";
    u += "# Nenhuma capacidade: o serviço lê e grava com os direitos do seu usuário.\n";
    // An empty value is not the same as leaving the line out: it clears the set, so no capability
    // remains.
    u += "CapabilityBoundingSet=\nAmbientCapabilities=\n";
    u += "\n[Install]\nWantedBy=multi-user.target\n";
    return u;
}

// The result ends in "/", and callers append the unit's name directly. A root of "" or "/" adds
// nothing; "/img/" gives "/img/etc/systemd/system/".
std::string UnitFolder(TServiceUnitKind kind, const std::string &root) {
    const std::string base = WithoutTrailingSlash(root) == "/" ? "" : WithoutTrailingSlash(root);
    if (kind == TServiceUnitKind::System) return base + "/etc/systemd/system/";
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. For a user unit the whole home path goes below root:
    // "/img" and "/home/u" give "/img/home/u/.config/systemd/user/".
    const std::string folder = config && *config == '/' ? config : Home() + "/.config";
    return base + WithoutTrailingSlash(folder) + "/systemd/user/";
}

// Must match the WantedBy= lines of ServiceUnitText: systemctl makes its link from those, while
// LinkWanted, UninstallServiceUnit and ShowServiceUnit build the link's path from this name.
std::string UnitTarget(TServiceUnitKind kind) {
    return kind == TServiceUnitKind::System ? "multi-user.target" : "default.target";
}

// Checks folder and name before the first write, so a refused call changes no file. Each file is
// replaced as a whole, but not the two together: if the second write fails, the first one stays.
int WriteUnitFiles(const std::string &serviceUser) {
    const std::string folder = ProgramFolder();
    if (const std::string problem = UnitPathProblem(folder); !problem.empty()) {
        std::cerr << problem << std::endl;
        return ExitFailure;
    }
    if (!IsServiceUserName(serviceUser)) {
        std::cerr << "Uso incorreto: \"" << serviceUser
                  << "\" não é um nome de usuário do sistema (letras minúsculas, algarismos, _ e -)."
                  << std::endl;
        return ExitUsage;
    }
    try {
        WriteFileAtomic(folder + SystemUnitFileName,
                        ServiceUnitText(TServiceUnitKind::System, folder, serviceUser), 0644);
        WriteFileAtomic(folder + UserUnitFileName, ServiceUnitText(TServiceUnitKind::User, folder), 0644);
    } catch (const std::exception &e) {
        std::cerr << "ERRO! " << e.what() << std::endl;
        return ExitFailure;
    }
    std::cout << "Unidades do serviço gravadas: " << folder << SystemUnitFileName << " (usuário "
              << serviceUser << ") e " << folder << UserUnitFileName << "." << std::endl;
    return ExitOk;
}

namespace {

// The system service's user: made when missing (a system account without a
// login shell), and given the program folder, whose database, ini files,
// logs and update files it writes.
int PrepareServiceUser(const std::string &user, const std::string &folder) {
    // An account that already exists is taken as it is, with its own home and shell.
    if (!::getpwnam(user.c_str())) {
        std::cout << "Criando o usuário do sistema " << user << "..." << std::endl;
        // The home is named but not made, because StateDirectory=rozoruza in the unit lets systemd
        // create it with the right owner.
        if (Command({"useradd", "--system", "--no-create-home", "--home-dir", "/var/lib/rozoruza", "--shell",
                     "/usr/sbin/nologin", user}) != 0) {
            std::cerr << "ERRO! O usuário " << user << " não pôde ser criado (useradd)." << std::endl;
            return ExitFailure;
        }
    }
    // The ":" with no group after it makes chown set the user's login group as well. This runs at
    // each install on the real system, so files that others have since left in the folder change
    // hands too.
    if (Command({"chown", "-R", "--", user + ":", WithoutTrailingSlash(folder)}) != 0) {
        std::cerr << "ERRO! A pasta do programa não pôde ser entregue ao usuário " << user << " (chown)."
                  << std::endl;
        return ExitFailure;
    }
    std::cout << "A pasta do programa " << folder << " pertence agora ao usuário " << user
              << "; dê a ele a leitura das pastas do backup e a escrita no destino." << std::endl;
    return ExitOk;
}

// What "systemctl enable" makes for a unit wanted by target, below a root folder.
bool LinkWanted(TServiceUnitKind kind, const std::string &root) {
    const std::string folder = UnitFolder(kind, root);
    const std::string wants = folder + UnitTarget(kind) + ".wants";
    if (!ForceDirectories(wants)) return false;
    // symlink fails when the name is taken, so an older link is removed first; that none was there
    // is no error.
    const std::string link = wants + "/" + ServiceUnitName;
    ::unlink(link.c_str());
    // The link lies below root but points to the path without it, as the image will see it once
    // started: /img/etc/systemd/system/multi-user.target.wants/rozoruza.service leads to
    // /etc/systemd/system/rozoruza.service.
    return ::symlink((UnitFolder(kind, "") + ServiceUnitName).c_str(), link.c_str()) == 0;
}

// Puts the words in order: {"daemon-reload"} for a user becomes systemctl --user daemon-reload.
std::vector<std::string> Systemctl(TServiceUnitKind kind, std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    if (kind == TServiceUnitKind::User) args.insert(args.begin() + 1, "--user");
    return args;
}

} // namespace

// Goes from checks to the unit's text, the account, the unit file and last the enabling. Nothing
// is rolled back: when a step fails, the earlier ones stay, and a new run goes through them again.
int InstallServiceUnit(TServiceUnitKind kind, const std::string &root,
                       const std::optional<std::string> &serviceUser) {
    const bool system = kind == TServiceUnitKind::System;
    const std::string folder = ProgramFolder();
    if (const std::string problem = UnitPathProblem(folder); !problem.empty()) {
        std::cerr << problem << std::endl;
        return ExitFailure;
    }
    if (serviceUser && !IsServiceUserName(*serviceUser)) {
        std::cerr << "Uso incorreto: \"" << *serviceUser
                  << "\" não é um nome de usuário do sistema (letras minúsculas, algarismos, _ e -)."
                  << std::endl;
        return ExitUsage;
    }
    // Administrator rights are asked for only on the real system; below a root folder, the right
    // to write there is enough.
    if (system && root.empty() && ::geteuid() != 0) {
        std::cerr << "ERRO! O serviço do sistema é instalado pelo administrador: sudo " << ExecutablePath()
                  << " service install (ou, para um serviço deste usuário: service install --user)."
                  << std::endl;
        return ExitFailure;
    }
    // The unit "make install" wrote into the program folder, else one made now.
    const std::string kept = folder + (system ? SystemUnitFileName : UserUnitFileName);
    std::string text;
    // A stored unit is installed word for word, with any changes made to it. A user given by the
    // caller rules it out, since its User= may name someone else.
    if (!serviceUser && FileExists(kept)) {
        try {
            text = ReadFileBytes(kept);
        } catch (const std::exception &e) {
            std::cerr << "ERRO! " << e.what() << std::endl;
            return ExitFailure;
        }
    } else {
        text = ServiceUnitText(kind, folder, serviceUser.value_or(DefaultServiceUser));
    }
    // The name is read from the text even when it was just generated, so the account that gets the
    // folder is the one the unit will run as.
    const std::string user = ServiceUser(text);
    if (system && !IsServiceUserName(user)) {
        std::cerr << "ERRO! A unidade " << kept << " não diz um usuário válido (User=)." << std::endl;
        return ExitFailure;
    }
    if (system && root.empty())
        if (const int code = PrepareServiceUser(user, folder); code != ExitOk) return code;

    const std::string unitFolder = UnitFolder(kind, root);
    const std::string unit = unitFolder + ServiceUnitName;
    std::string error;
    try {
        // ForceDirectories reports failure by its result; throwing here brings it to the same
        // message as a failed write.
        if (!ForceDirectories(unitFolder, &error)) throw EInOutError(error);
        WriteFileAtomic(unit, text, 0644);
    } catch (const std::exception &e) {
        std::cerr << "ERRO! A unidade não pôde ser gravada em " << unit << ": " << e.what() << std::endl;
        return ExitFailure;
    }
    std::cout << "Unidade instalada: " << unit << std::endl;

    if (!root.empty()) {
        // A folder that stands for the system (an image being prepared): no manager to ask.
        if (!LinkWanted(kind, root)) {
            std::cerr << "ERRO! O serviço não pôde ser habilitado em " << unitFolder << std::endl;
            return ExitFailure;
        }
        std::cout << "Serviço habilitado (" << UnitTarget(kind) << "); ele inicia com o sistema."
                  << std::endl;
        return ExitOk;
    }
    // The reload comes first so that the manager knows the new text when it enables and starts the
    // unit; if it fails, enable is not tried.
    if (Command(Systemctl(kind, {"daemon-reload"})) != 0 ||
        Command(Systemctl(kind, {"enable", "--now", ServiceUnitName})) != 0) {
        std::cerr << "ERRO! O systemd não habilitou o serviço (systemctl" << (system ? "" : " --user")
                  << " enable --now " << ServiceUnitName << ")." << std::endl;
        return ExitFailure;
    }
    if (!system) {
        // A user's service on a server runs without the user's session only with lingering on.
        const passwd *me = ::getpwuid(::getuid());
        // A failure here only warns: the service is already enabled and started, so the result
        // stays ExitOk. An account without an entry takes the same path.
        if (!me || Command({"loginctl", "enable-linger", me->pw_name}) != 0)
            std::cerr << "Aviso: \"loginctl enable-linger\" falhou: o serviço só roda enquanto este usuário "
                         "tiver uma sessão aberta."
                      << std::endl;
    }
    std::cout << "Serviço habilitado e iniciado: systemctl" << (system ? "" : " --user") << " status "
              << ServiceUnitName << std::endl;
    return ExitOk;
}

// Takes out the unit and its link, nothing more: the account, the program folder and its owner
// stay. A service that is not installed counts as success, so it can be called twice.
int UninstallServiceUnit(TServiceUnitKind kind, const std::string &root) {
    const bool system = kind == TServiceUnitKind::System;
    if (system && root.empty() && ::geteuid() != 0) {
        std::cerr << "ERRO! O serviço do sistema é removido pelo administrador: sudo " << ExecutablePath()
                  << " service uninstall" << std::endl;
        return ExitFailure;
    }
    const std::string unitFolder = UnitFolder(kind, root);
    const std::string unit = unitFolder + ServiceUnitName;
    // Has to run while the unit file exists, since systemctl reads its [Install] section to find
    // the links. Its result is not used; the removal goes on.
    if (root.empty() && FileExists(unit)) Command(Systemctl(kind, {"disable", "--now", ServiceUnitName}));
    // Removed by hand as well: below a root folder no systemctl runs, and a link may be left over
    // from a unit that is already gone. Hence it comes before the check for the file.
    const std::string link = unitFolder + UnitTarget(kind) + ".wants/" + ServiceUnitName;
    ::unlink(link.c_str());
    if (!FileExists(unit)) {
        std::cout << "O serviço não está instalado em " << unitFolder << "." << std::endl;
        return ExitOk;
    }
    if (::unlink(unit.c_str()) != 0) {
        std::cerr << "ERRO! " << unit << " não pôde ser removida: " << std::strerror(errno) << std::endl;
        return ExitFailure;
    }
    // After the removal, so that the manager drops the unit it had loaded.
    if (root.empty()) Command(Systemctl(kind, {"daemon-reload"}));
    std::cout << "Serviço removido: " << unit << std::endl;
    return ExitOk;
}

int ShowServiceUnit(TServiceUnitKind kind, const std::string &root) {
    const std::string unitFolder = UnitFolder(kind, root);
    const std::string unit = unitFolder + ServiceUnitName;
    const bool installed = FileExists(unit);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it, and below a root folder the target is
    // a path of the image that need not exist here, so an enabled service would show as not
    // enabled.
    const bool enabled =
        ::lstat((unitFolder + UnitTarget(kind) + ".wants/" + ServiceUnitName).c_str(), &st) == 0;
    std::cout << (kind == TServiceUnitKind::System ? "Serviço do sistema: " : "Serviço do usuário: ")
              << (installed ? "instalado em " + unit : std::string("não instalado")) << "\n"
              << "Habilitado: " << (enabled ? "Sim" : "Não") << std::endl;
    if (installed && root.empty()) {
        TRunOptions quiet;
        quiet.timeout = CommandTimeout;
        // is-active answers through its exit code, 0 for a running service; any other result, a
        // failed call included, is shown as "Não".
        RunAndWait(Systemctl(kind, {"--quiet", "is-active", ServiceUnitName}), &quiet);
        std::cout << "Em execução: " << (quiet.exitCode == 0 ? "Sim" : "Não") << std::endl;
    }
    // The exit code tells only whether the unit file is there: a service that is installed but
    // stopped or not enabled still gives ExitOk.
    return installed ? ExitOk : ExitFailure;
}

} // namespace rz::cli
