/*
 * Finds out through the lock file in the program folder whether a headless service is running
 * there, and builds the messages shown when that service stands in the way. ServiceLockLines sets
 * the order of the recorded lines, and RunningService reads them back by position, so the two must
 * change together. The message texts take the TRunningService that RunningService fills.
 */
#include "app/ServicePresence.h"

#include "toolkit/InstanceLock.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

namespace rz {

std::string ServiceLockPath() {
    return ProgramFolder() + ServiceLockFileName;
}

// Index 0 is the user and index 1 the socket, as RunningService expects; a new line belongs at the
// end.
std::vector<std::string> ServiceLockLines(const std::string &socketPath) {
    return {UserName(), socketPath};
}

std::optional<TRunningService> RunningService() {
    const TLockHolder holder = ReadLockHolder(ServiceLockPath());
    if (!holder.Held) return std::nullopt;
    TRunningService service;
    service.Pid = holder.Pid;
    // A lock held with fewer lines still counts as a running service. The missing fields stay
    // empty, and Holder then leaves the user out.
    if (!holder.Lines.empty()) service.User = holder.Lines[0];
    if (holder.Lines.size() > 1) service.SocketPath = holder.Lines[1];
    return service;
}

namespace {

// With Pid 4321 and User "ANA" this gives "processo 4321, usuário ANA".
std::string Holder(const TRunningService &service) {
    std::string text = "processo " + std::to_string(service.Pid);
    if (!service.User.empty()) text += ", usuário " + service.User;
    return text;
}

} // namespace

std::string ServiceHoldsProgramFolderText(const TRunningService &service) {
    return "ATENÇÃO!|O serviço do RO-Zoruza (rozoruza-cli service, " + Holder(service) +
           ") está em execução para esta pasta do programa e usa o banco de configurações "
           "(ROZORUZA.FDB).|Os backups agendados, os avisos e as atualizações seguem com ele; \"rozoruza-cli "
           "status\" mostra a situação.|Para abrir o programa RO-Zoruza nesta pasta, pare o serviço antes "
           "(systemctl stop rozoruza; o serviço de um usuário: systemctl --user stop rozoruza).";
}

std::string ServiceOfThisUserText(pid_t pid, const std::string &programFolder) {
    return "ATENÇÃO!|O serviço do RO-Zoruza (rozoruza-cli service, processo " + std::to_string(pid) +
           ") está em execução para este usuário, com a pasta do programa " + programFolder +
           ".|O programa RO-Zoruza não abre ao mesmo tempo que ele: pare o serviço antes (systemctl --user "
           "stop "
           "rozoruza).";
}

std::string ServiceAlreadyRunningText(const TRunningService &service) {
    return "ATENÇÃO!|Já há um serviço do RO-Zoruza em execução para esta pasta do programa (" +
           Holder(service) + ").";
}

} // namespace rz
