#pragma once
// The overdue warning as an e-mail, for a program without a desktop to show
// its notice on (the headless service): "Nenhum backup sem erros há N
// dias!" with the last run without errors and the last error, to the
// notification addresses (EMAIL_PARA), through the program's own sending
// settings from the service API, as a run's report goes (net/KVEmail.h). It
// goes when the report would go: EMAIL_ENVIAR set and a plausible address.
#include "toolkit/DateTime.h"

#include <optional>
#include <string>

namespace rz {

class Tdm;
struct TConfigRow;

struct TOverdueMailFacts {
    std::string Warning;                // "Nenhum backup sem erros há N dias!"
    std::optional<TDateTime> LastGood;  // the newest run without errors
    std::optional<TDateTime> Installed; // the database's creation (when no run was good)
    std::optional<TDateTime> LastErrorRun;
    std::string LastError; // the first error line of that run (empty: none recorded)
    std::string Customer;  // NOME
    std::string Document;  // CNPJ
    std::string Computer;
    std::string Recipients; // EMAIL_PARA
};

// Whether the warning goes by mail: EMAIL_ENVIAR and a plausible EMAIL_PARA.
bool OverdueMailWanted(const TConfigRow &config);
// Reads what the mail tells from the history (dates, and one record's texts).
TOverdueMailFacts ReadOverdueMailFacts(Tdm &dm, const std::string &warning);

std::string OverdueMailSubject(const TOverdueMailFacts &facts);
std::string OverdueMailBody(const TOverdueMailFacts &facts); // HTML, UTF-8

// Sends it; false with the reason (the service's settings unreachable, the
// server's refusal). Blocks for the network: call it off the owner's loop.
bool SendOverdueMail(const TOverdueMailFacts &facts, std::string &error);

} // namespace rz
