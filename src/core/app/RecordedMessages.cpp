/*
 * Reads the text of a run's record back into typed lines. RecordedMessageLines first scans the
 * whole record to learn which of the two forms it has, then classifies line by line, since the
 * same prefix is treated differently in each. RecordedLineText is the writing side for the desktop
 * form and adds the star that the reader takes off.
 */
#include "app/RecordedMessages.h"

#include "toolkit/Text.h"

namespace rz {

namespace {

std::string WithoutStars(std::string line) {
    line = Trim(line);
    // Takes off repeated stars and the blanks between them: "* *falha" gives "falha".
    while (!line.empty() && line[0] == '*')
        line = Trim(line.substr(1));
    return line;
}

bool Starts(const std::string &line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Lines(const std::string &info) {
    std::vector<std::string> lines = SplitText(ReplaceAll(info, "\r\n", "\n"), "\n");
    // Drops one empty line at most, so blank lines that belong to the messages stay.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

} // namespace

std::string RecordedLineText(TTipoMensagem kind, const std::string &shown) {
    return kind == tmErro ? "*" + shown : shown;
}

std::vector<TRecordedLine> RecordedMessageLines(const std::string &info) {
    const std::vector<std::string> lines = Lines(info);
    bool asShown = false;
    for (const std::string &line : lines)
        if (Starts(line, ">> ")) asShown = true;

    std::vector<TRecordedLine> result;
    result.reserve(lines.size());
    for (const std::string &line : lines) {
        if (!line.empty() && line[0] == '*') {
            result.push_back({tmErro, WithoutStars(line)});
        } else if (asShown) {
            // A phase title's line is followed by the empty line of the same message.
            const bool afterTitle = line.empty() && !result.empty() && result.back().Kind == tmFase &&
                                    !result.back().Text.empty();
            // ">>" is tested before ">", which would match it too. Only the first empty line after
            // a title belongs to the title; a second one finds an empty text before it and becomes
            // an ordinary line.
            const TTipoMensagem kind = Starts(line, ">>") || afterTitle ? tmFase
                                       : Starts(line, ">")              ? tmArquivo
                                       : Starts(line, "[")              ? tmSistema
                                                                        : tmNormal;
            result.push_back({kind, line});
        } else if (Starts(line, ">")) {
            result.push_back({tmArquivo, line});
        } else if (Starts(line, "[")) {
            result.push_back({tmSistema, line});
        } else if (Starts(line, "/")) {
            // The engine's phase title, shown as the view shows it: ">> " and an empty line.
            result.push_back({tmFase, ">> " + line.substr(1)});
            // One recorded line becomes two here: "/COPIA" gives ">> COPIA" and an empty line,
            // both of the phase kind.
            result.push_back({tmFase, ""});
        } else {
            result.push_back({tmNormal, line});
        }
    }
    return result;
}

} // namespace rz
