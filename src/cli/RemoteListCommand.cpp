// rozoruza-cli remote-list: the customer's backups stored in the cloud, as
// the "Meus backups" page lists them (newest first).
#include "Command.h"
#include "SettingsCommon.h"

#include "net/RestServer.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

int Run() {
    int code = ExitOk;
    auto dm = OpenSettings(code);
    if (!dm) return code;
    // Derived from the stored configuration and this computer's name; it is printed at the end so
    // the user can see which folder was read.
    const std::string folder = CustomerCloudFolder(dm->Config.Cnpj, dm->Config.Nome, ComputerName());
    // Goes to standard error, which leaves only the table and its totals on standard output.
    std::cerr << "Lendo backups do cliente..." << std::endl;
    std::vector<TRemoteBackup> list;
    try {
        // The whole list is read before the first row is printed, so a failed request leaves no
        // partial table.
        list = ReadRemoteBackups(folder);
    } catch (const std::exception &e) {
        PrintMessage(std::cerr, std::string("ERRO!|") + e.what());
        return ExitFailure;
    }
    std::int64_t total = 0;
    std::cout << std::left << std::setw(5) << "Item"
              << "  " << std::setw(60) << "Arquivo"
              << "  " << std::right << std::setw(12) << "Tamanho"
              << "  "
              << "Data"
              << "\n";
    int row = 0;
    // Walks the list backwards: the newest backup comes first only as long as ReadRemoteBackups
    // returns the oldest first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        ++row;
        // Row 7 becomes " 007", four characters in a column of five.
        const std::string item = " " + RightText(ZeroPad(row, 3), 3); // the 1000th row shows 000
        std::cout << std::left << std::setw(5) << item << "  " << std::setw(60) << it->file << "  "
                  << std::right << std::setw(12) << SizeText(it->size) << "  " << it->date << "\n";
        // Sums the raw sizes, not the rounded texts shown in the rows; an empty list gives a total
        // of 0.
        total += it->size;
    }
    std::cout << "\nLocalização: " << folder << "\n"
              << "Backups: " << list.size() << "\n"
              << "Espaço utilizado: " << SizeText(total) << std::endl;
    return ExitOk;
}

TRegisterCommand reg(61, [](CLI::App &app) {
    auto *sub = app.add_subcommand("remote-list", "Lista os backups do cliente guardados na nuvem");
    sub->footer(
        "Códigos de saída: 0 lista mostrada; 3 ROZORUZA.FDB em uso por outro processo; 4 o serviço não "
        "respondeu ou respondeu com erro.");
    return []() { return Run(); };
});

} // namespace
} // namespace rz::cli
