#pragma once
// The headless service's hold on its program folder. While
// "rozoruza-cli service" runs for a program folder it holds the lock file
// .rozoruza-service.lock there (toolkit/InstanceLock.h; mode 0644, so that
// every user of the folder can tell), which records its process id, its user
// and the socket of the channel it listens on (app/DesktopChannel.h). The
// desktop program started for that folder says so and ends; the command
// line hands its requests to that socket.
//
// The service runs as the user of its unit (a dedicated user for the system
// service): its socket lies in that user's private runtime folder, which
// only that user and root can reach; the service answers peers of either.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rz {

inline constexpr const char *ServiceLockFileName = ".rozoruza-service.lock";
// ProgramFolder() + ServiceLockFileName.
std::string ServiceLockPath();
// What the service records after its process id: its user and its socket.
std::vector<std::string> ServiceLockLines(const std::string &socketPath);

struct TRunningService {
    pid_t Pid = 0;
    std::string User;       // as UserName() gives it (upper case)
    std::string SocketPath; // where its channel listens
};
// The service that holds the program folder now; empty when none does.
std::optional<TRunningService> RunningService();

// The desktop program at its start, and a command that cannot be handed to
// the service ("|" for line breaks).
std::string ServiceHoldsProgramFolderText(const TRunningService &service);
// The desktop program started beside this user's service of another program
// folder (the service holds the user's single instance).
std::string ServiceOfThisUserText(pid_t pid, const std::string &programFolder);
// The service refused beside this user's open desktop program.
inline constexpr const char *DesktopProgramOpenForServiceText =
    "ATENÇÃO!|O programa RO-Zoruza está aberto nesta sessão e usa o banco de configurações "
    "(ROZORUZA.FDB).|O serviço não foi iniciado: finalize o programa (menu \"Finalizar o sistema\") antes "
    "de iniciar o serviço; os dois não funcionam ao mesmo tempo.";
// The service refused beside another service of the same program folder.
std::string ServiceAlreadyRunningText(const TRunningService &service);
// The service refused while another process holds ROZORUZA.FDB.
inline constexpr const char *DatabaseHeldForServiceText =
    "ATENÇÃO!|O banco de configurações (ROZORUZA.FDB) está em uso por outro processo do RO-Zoruza (o "
    "programa RO-Zoruza aberto, talvez por outro usuário, ou um comando rozoruza-cli).|O serviço não foi "
    "iniciado: feche o outro programa e inicie o serviço novamente.";

} // namespace rz
