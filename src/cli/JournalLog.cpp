/*
 * Writes message text straight to standard error as lines with a numeric priority prefix;
 * JournalLevelOf picks that number for a run message.
 */
#include "JournalLog.h"

#include "toolkit/Text.h"

#include <cerrno>
#include <unistd.h>

namespace rz::cli {

void JournalLine(TJournalLevel level, const std::string &text) {
    for (std::string line : SplitText(ReplaceAll(text, "\r\n", "\n"), "\n")) {
        // Trimming comes before the empty test, so a line of spaces alone is dropped too.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty()) continue;
        const std::string out = "<" + std::to_string(static_cast<int>(level)) + ">" + line + "\n";
        std::size_t done = 0;
        // A partial write goes on from the first unwritten byte; an error other than EINTR drops
        // the rest of this line silently.
        while (done < out.size()) {
            const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
}

TJournalLevel JournalLevelOf(TTipoMensagem kind) {
    switch (kind) {
    case tmErro:
        return TJournalLevel::Error;
    case tmFase:
    case tmSistema:
        return TJournalLevel::Notice;
    case tmDetalhe:
        return TJournalLevel::Debug;
    default:
        return TJournalLevel::Info;
    }
}

} // namespace rz::cli
