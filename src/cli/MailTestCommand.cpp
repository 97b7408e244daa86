// rozoruza-cli mail-test: sends the test message of the settings window to
// the configured address, or to the one given, and says how it went.
#include "Command.h"
#include "SettingsCommon.h"

#include "net/TestEmail.h"
#include "toolkit/Text.h"

#include <iostream>

namespace rz::cli {
namespace {

int Run(const std::string &given) {
    int code = ExitOk;
    // The configuration is opened even when an address is given, because the message also takes
    // Cnpj and Nome from it.
    auto dm = OpenSettings(code);
    if (!dm) return code;
    // A given address replaces the configured one for this test only; nothing is saved.
    const std::string address = IsBlank(given) ? dm->Config.EmailPara : given;
    if (IsBlank(address)) {
        std::cerr << "Uso incorreto: não há endereço de e-mail configurado; informe um endereço."
                  << std::endl;
        return ExitUsage;
    }
    // endl flushes the line, so the user sees the address before the send starts to wait on the
    // network.
    std::cout << "Enviando e-mail de teste para " << address << "..." << std::endl;

    const TTestEmailOutcome outcome = SendTestEmail(address, dm->Config.Cnpj, dm->Config.Nome);
    if (outcome.Sent) {
        PrintMessage(std::cout, TestEmailSent);
        return ExitOk;
    }
    // The failure text goes to standard error with its "|" marks turned into line breaks.
    PrintMessage(std::cerr, TestEmailFailureText(address, outcome.Failure));
    return ExitFailure;
}

TRegisterCommand reg(60, [](CLI::App &app) {
    // Starts empty, and stays so when no argument is given, which makes Run fall back to the
    // configured address.
    auto address = std::make_shared<std::string>();
    auto *sub =
        app.add_subcommand("mail-test", "Envia o e-mail de teste para o endereço configurado ou informado");
    sub->add_option("ENDEREÇO", *address, "Endereço que recebe o teste (padrão: o e-mail configurado)");
    sub->footer(
        "Códigos de saída: 0 mensagem enviada; 2 nenhum endereço; 3 ROZORUZA.FDB em uso por outro processo; "
        "4 o envio falhou (a mensagem de retorno diz por quê).");
    return [address]() { return Run(*address); };
});

} // namespace
} // namespace rz::cli
