#pragma once
// Each verb of rozoruza-cli is a small unit of its own that registers itself
// here; main() builds the parser from the registrations.
#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rz::cli {

// Exit codes shared by every verb.
enum ExitCode : int {
    ExitOk = 0,
    ExitRunErrors = 1,       // the run ended with errors or was cancelled
    ExitUsage = 2,           // bad usage
    ExitWrongProtection = 2, // the settings-protection password was wrong
    ExitDatabaseBusy = 3,    // the configuration database is in use by another process
    ExitFailure = 4,         // the command could not be carried out
};

// A verb: adds its subcommand to the app and returns the function that runs
// it once parsed (called only when that subcommand was chosen).
struct TCommandRegistration {
    int order;
    std::function<std::function<int()>(CLI::App &app)> add;
};

std::vector<TCommandRegistration> &Registrations();

// The program's command line as it was started (argv).
const std::vector<std::string> &CommandLine();

struct TRegisterCommand {
    TRegisterCommand(int order, std::function<std::function<int()>(CLI::App &app)> add) {
        Registrations().push_back({order, std::move(add)});
    }
};

} // namespace rz::cli
