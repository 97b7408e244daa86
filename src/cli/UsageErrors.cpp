/*
 * Checks option values and turns the parser's failures into Portuguese sentences. The validators
 * return an empty string for accepted text and a full message otherwise; the parser throws that
 * message back as a ValidationError, which UsageErrorText passes on with only a full stop added.
 * The other failures carry English text, so UsageErrorText picks a branch by exception type and
 * takes names and counts out of the text with regular expressions. The application must already
 * have been parsed, because the lookups read which subcommands were chosen and which words were
 * left over.
 */
#include "UsageErrors.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>

namespace rz::cli {

namespace {

// The whole text has to be consumed: "12.5" stops at the point and is refused, as are an empty
// text, a leading space or plus sign, and a number too large for 64 bits. On failure value is left
// as it was.
bool ReadWholeNumber(const std::string &text, std::int64_t &value) {
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

std::string Quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// The last separator goes before the final word only: a, b, c with " ou " gives "a, b ou c". One
// word stands alone and an empty list gives an empty text.
std::string JoinWords(const std::vector<std::string> &words, const std::string &last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return out;
}

// The filter that accepts everything is needed: without an argument, CLI11 returns just the
// subcommands chosen on the command line.
std::vector<const CLI::App *> AllSubcommands(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// The option or argument called name in the chosen subcommands (or anywhere
// when none of them has it).
const CLI::Option *FindOption(const CLI::App &app, const std::string &name, bool parsedOnly) {
    // With parsedOnly, the options of a subcommand that was not chosen are passed over, while
    // those of the root, which has no parent, are still searched.
    if (!parsedOnly || app.parsed() || app.get_parent() == nullptr)
        for (const CLI::Option *opt : app.get_options())
            if (opt->get_name() == name) return opt;
    // Depth first, so the first match in the order of definition wins.
    for (const CLI::App *sub : AllSubcommands(app))
        if (const CLI::Option *opt = FindOption(*sub, name, parsedOnly)) return opt;
    return nullptr;
}

// "CODI (número do registro)": the name with its description from the help.
std::string Described(const CLI::App &app, const std::string &name) {
    // The chosen command is asked first because two commands can use the same argument name with
    // different descriptions.
    const CLI::Option *opt = FindOption(app, name, true);
    if (!opt) opt = FindOption(app, name, false);
    if (!opt || opt->get_description().empty()) return name;
    return name + " (" + opt->get_description() + ")";
}

std::string CommandNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *sub : AllSubcommands(app))
        names.push_back(sub->get_name());
    return JoinWords(names, " ou ");
}

// The words the parser lists, last first, quoted in command-line order.
std::string UnexpectedWords(const std::string &list) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so no extra step is needed after the loop. The list "c b
    // a" comes out as "a", "b" e "c", each word in quotes.
    for (char c : list + " ")
        if (c == ' ') {
            if (!word.empty()) words.push_back(Quoted(word));
            word.clear();
        } else {
            word += c;
        }
    std::reverse(words.begin(), words.end());
    return JoinWords(words, " e ");
}

// The count stays text as captured from the parser's message; only "1" takes the singular, so "0"
// takes the plural.
std::string Plural(const std::string &count, const char *one, const char *many) {
    return count + " " + (count == "1" ? one : many);
}

} // namespace

// The range text serves twice: in the refusals and as the validator's description, which the help
// shows after the value type. The lambda holds copies because it runs long after this call has
// returned.
CLI::Validator WholeNumber(std::int64_t min, std::int64_t max) {
    const std::string range = "de " + std::to_string(min) + " a " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string &text) -> std::string {
            std::int64_t value = 0;
            if (!ReadWholeNumber(text, value))
                return "o valor " + Quoted(text) + " não é um número inteiro; informe um número " + range;
            if (value < min || value > max)
                return "o valor " + Quoted(text) + " está fora do intervalo permitido, " + range;
            return {};
        },
        range);
}

CLI::Validator RowNumber() {
    const std::int64_t max = std::numeric_limits<std::int32_t>::max();
    return CLI::Validator(
        [max](std::string &text) -> std::string {
            std::int64_t value = 0;
            // Text that is no number and a number outside 1 to 2147483647 share one message, since
            // it states the range in either case.
            if (!ReadWholeNumber(text, value) || value < 1 || value > max)
                return "número de linha (CODI) inválido: " + Quoted(text) +
                       "; informe um número inteiro de 1 a " + std::to_string(max);
            return {};
        },
        "de 1 a " + std::to_string(max));
}

// For the words a and b the help shows "a|b", while a refusal lists them as "a ou b". The
// comparison is exact, so a different letter case is refused.
CLI::Validator OneOf(std::vector<std::string> words) {
    std::string list;
    for (const auto &w : words)
        list += (list.empty() ? "" : "|") + w;
    return CLI::Validator(
        [words](std::string &text) -> std::string {
            for (const auto &w : words)
                if (text == w) return {};
            return "valor inválido " + Quoted(text) + "; use " + JoinWords(words, " ou ");
        },
        list);
}

std::string UsageErrorText(const CLI::ParseError &error, const CLI::App &app) {
    // The match results point into this string, so it has to stay a named variable for as long as
    // m is read.
    const std::string what = error.what();
    std::smatch m;
    // The pattern must cover the whole message. Each call overwrites m, so the captures are used
    // before the next pattern is tried.
    auto matches = [&](const char *pattern) { return std::regex_match(what, m, std::regex(pattern)); };

    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        // Tested before the general "is required" pattern, which would also match "A subcommand is
        // required" and report it as an argument.
        if (matches("A subcommand is required|Requires at least .* subcommands")) {
            // A mistyped command is no subcommand to the parser and ends up among the leftover
            // words; the first of them is then named as unknown.
            const auto left = app.remaining();
            if (!left.empty())
                return "comando desconhecido: " + Quoted(left.front()) + ". Use " + CommandNames(app) + ".";
            return "informe o comando: " + CommandNames(app) + ".";
        }
        if (matches("(.+) is required")) return "falta o argumento " + Described(app, m[1]) + ".";
    } else if (dynamic_cast<const CLI::ExtrasError *>(&error)) {
        if (matches("The following arguments? (?:was|were) not expected: (.*)")) {
            const std::string words = m[1];
            const bool many = words.find(' ') != std::string::npos;
            std::string where;
            // The command is named only when the failure carries a subcommand's name; the
            // program's own name or the default class name would tell the user nothing.
            if (!error.get_name().empty() && error.get_name() != app.get_name() &&
                error.get_name() != "ExtrasError")
                where = " ao comando " + error.get_name();
            return std::string(many ? "argumentos inesperados" : "argumento inesperado") + where + ": " +
                   UnexpectedWords(words) + ".";
        }
    } else if (dynamic_cast<const CLI::ConversionError *>(&error)) {
        // The two wordings give name and value in opposite order, hence the swapped captures
        // below. An empty name means that neither matched.
        std::string name, value;
        if (matches("Could not convert: (.+) = (.*)"))
            name = m[1], value = m[2];
        else if (matches("The value (.+) is not an allowed value for (.+)"))
            name = m[2], value = m[1];
        if (!name.empty()) {
            const CLI::Option *opt = FindOption(app, name, true);
            // An option that takes at most zero values is a flag, so the mistake is that a value
            // was given, not which one.
            if (opt && opt->get_expected_max() == 0)
                return name + " não recebe valor: use apenas " + name + ".";
            return "valor inválido para " + name + ": " + Quoted(value) + ".";
        }
        if (matches("(.+): too many inputs for a flag") || matches("(.+): Should be true/false or a number"))
            return std::string(m[1]) + " não recebe valor: use apenas " + std::string(m[1]) + ".";
    } else if (dynamic_cast<const CLI::ArgumentMismatch *>(&error)) {
        // "--x: 1 required TEXT missing" becomes "falta o valor de --x", followed by the option's
        // description when it has one.
        if (matches("(.+): \\d+ required .* missing"))
            return "falta o valor de " + Described(app, m[1]) + ".";
        if (matches("(.+): At least (\\d+) required but received (\\d+)"))
            return std::string(m[1]) + " requer pelo menos " + Plural(m[2], "valor", "valores") +
                   " (recebido" + (m[3] == "1" ? "" : "s") + ": " + std::string(m[3]) + ").";
        if (matches("(.+): At Most (\\d+) required but received (\\d+)"))
            return std::string(m[1]) + " aceita no máximo " + Plural(m[2], "valor", "valores") +
                   " (recebido" + (m[3] == "1" ? "" : "s") + ": " + std::string(m[3]) + ").";
        // "Expected exactly 2 arguments to X, got 3" becomes "X requer exatamente 2 valores
        // (recebidos: 3)."
        if (matches("Expected (exactly|at least) (\\d+) arguments to (.+), got (\\d+)"))
            return std::string(m[3]) + (m[1] == "exactly" ? " requer exatamente " : " requer pelo menos ") +
                   Plural(m[2], "valor", "valores") + " (recebido" + (m[4] == "1" ? "" : "s") + ": " +
                   std::string(m[4]) + ").";
    } else if (dynamic_cast<const CLI::ValidationError *>(&error)) {
        return what + "."; // the checks of this program say it in Portuguese
    } else if (dynamic_cast<const CLI::RequiresError *>(&error)) {
        if (matches("(.+) requires (.+)")) return std::string(m[1]) + " requer " + std::string(m[2]) + ".";
    } else if (dynamic_cast<const CLI::ExcludesError *>(&error)) {
        if (matches("(.+) excludes (.+)"))
            return std::string(m[1]) + " não pode ser usado com " + std::string(m[2]) + ".";
    }
    // Reached by every failure whose type or wording is not matched above, so a change in the
    // parser's English text costs detail but still gives a sentence.
    return "argumentos inválidos.";
}

} // namespace rz::cli
