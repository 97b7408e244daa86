/*
 * Opens the configuration database for the command-line verbs and handles the dialogue around it:
 * messages, password entry and saving. OpenSettings looks for a running service before it builds a
 * Tdm, and turns each handled failure into a message and an exit code, using PrintDatabaseHeld
 * when another process holds the file. AskProtection reads the password through ReadSecret and
 * compares it against the open Tdm's Config, so it needs a successful OpenSettings first.
 * SaveSettings comes last, once the changes are in the Tdm.
 */
#include "SettingsCommon.h"

#include "DesktopForwarding.h"

#include "app/DesktopChannel.h"
#include "app/ServicePresence.h"
#include "settings/ConfigEdit.h"
#include "toolkit/Text.h"

#include <iostream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace rz::cli {

void PrintMessage(std::ostream &out, const std::string &text) {
    out << ReplaceAll(text, "|", "\n") << std::endl;
}

void PrintUpgradeErrors(const Tdm &dm) {
    for (const std::string &error : dm.UpgradeErrors())
        PrintMessage(std::cerr, error);
}

void PrintDatabaseHeld() {
    // Looks the service up again itself, so it gives the right reason both when the service was
    // found beforehand and when opening failed on the lock.
    if (const auto service = RunningService()) {
        std::string text = "ATENÇÃO!|O serviço do RO-Zoruza (rozoruza-cli service, processo " +
                           std::to_string(service->Pid) +
                           ") está em execução para esta pasta do programa e usa o banco de configurações "
                           "(ROZORUZA.FDB).|";
        // A service whose socket answers can run the listed commands itself, so the text names
        // them. Otherwise the remedy is to change user, and the text names the service's user.
        if (DesktopProgramListens(service->SocketPath))
            text +=
                "Com ele em execução, \"rozoruza-cli backup\", \"status\", \"config\", \"config set\", "
                "\"history\", \"check\" e \"archives\" são executados por ele; pare o serviço para usar este "
                "comando.";
        else
            text +=
                "Este usuário não alcança o canal do serviço: execute o comando como o usuário do serviço (" +
                service->User + ") ou como administrador (sudo).";
        PrintMessage(std::cerr, text);
        return;
    }
    if (DesktopProgramIsOpen()) {
        PrintMessage(std::cerr, DesktopProgramOpenText);
        return;
    }
    PrintMessage(std::cerr, "ATENÇÃO!|O arquivo de configurações do sistema (ROZORUZA.FDB) está em uso por "
                            "outro processo do RO-Zoruza.|Feche o outro programa ou aguarde o fim do backup "
                            "em andamento e tente novamente.");
}

std::unique_ptr<Tdm> OpenSettings(int &exitCode, bool reportHeld) {
    // A service of this folder owns the database, even where its file belongs to the service's user.
    if (RunningService()) {
        // With reportHeld false only the exit code tells the caller that the database is held;
        // nothing is printed.
        if (reportHeld) PrintDatabaseHeld();
        exitCode = ExitDatabaseBusy;
        return nullptr;
    }
    try {
        auto dm = std::make_unique<Tdm>();
        // Failed schema upgrades are reported but do not fail the opening: the caller still gets
        // the Tdm and ExitOk.
        PrintUpgradeErrors(*dm);
        exitCode = ExitOk;
        return dm;
    } catch (const EDmStartError &e) {
        // The lock can also be found here, when the holder is not a service: the result is the
        // same exit code as above.
        if (e.Kind == EDmStartError::Locked) {
            if (reportHeld) PrintDatabaseHeld();
            exitCode = ExitDatabaseBusy;
        } else {
            PrintMessage(std::cerr, e.what());
            exitCode = ExitFailure;
        }
    } catch (const EDatabaseError &e) {
        PrintMessage(std::cerr,
                     std::string("ERRO!|Erro no arquivo de configurações do sistema:|") + e.what());
        exitCode = ExitFailure;
    }
    return nullptr;
}

std::string ReadSecret(const std::string &prompt) {
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        termios saved{};
        // If the terminal settings cannot be read, the line is still read, but with echo left as
        // it is and nothing to restore.
        const bool haveTerm = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (haveTerm) {
            termios quiet = saved;
            // Only ECHO is cleared, in a copy; the saved settings go back after the read.
            // TCSAFLUSH also drops input typed before the switch, so keys pressed ahead of the
            // prompt do not become part of the password.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::getline(std::cin, line);
        if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line break is written here to keep later output
        // off the prompt line.
        std::cerr << std::endl;
    } else {
        std::getline(std::cin, line);
    }
    // Input piped with CRLF endings arrives as "abc\r", since getline removes only the "\n";
    // without this step the password would not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool AskProtection(const Tdm &dm) {
    // A wrong password is answered only after its delay: guesses cannot be tried in bulk.
    if (ProtectionPassesWithDelay(
            dm.Config, [] { return ReadSecret("Informe a senha: "); }, ProtectionGuessDelay(),
            [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }))
        return true;
    std::cerr << "Senha de proteção incorreta!" << std::endl;
    return false;
}

void SaveSettings(Tdm &dm) {
    // The order matters: the pending CONFIG edit is posted before the commit so that the commit
    // covers it, and the export comes last. An exception in one step keeps the later ones from
    // running.
    dm.PostConfig();
    dm.Commit();
    dm.ExportTables();
}

} // namespace rz::cli
