/*
 * Checks a service reply and reads typed fields out of it. ParseObject admits only a JSON object;
 * the typed readers then fetch a field through Required, which relies on FindKey, and check its
 * type before converting. A missing or mistyped field ends in EServiceReply, while FindKey itself
 * answers nullptr.
 */
#include "net/Json.h"

#include "net/RestServer.h"
#include "toolkit/Text.h"

namespace rz::net {

const nlohmann::json *FindKey(const nlohmann::json &object, const std::string &name) {
    if (!object.is_object()) return nullptr;
    // The library's own lookup is case-sensitive, hence the scan. If keys differ only in case, the
    // first in iteration order wins.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (SameText(it.key(), name)) return &it.value();
    return nullptr;
}

namespace {

const nlohmann::json &Required(const nlohmann::json &object, const std::string &name) {
    const nlohmann::json *value = FindKey(object, name);
    if (!value) throw EServiceReply("Resposta do servidor sem o campo \"" + name + "\"!");
    return *value;
}

// Being noreturn lets the readers end here without a return value.
[[noreturn]] void WrongType(const std::string &name) {
    throw EServiceReply("Valor inválido no campo \"" + name + "\" da resposta do servidor!");
}

} // namespace

std::string TextKey(const nlohmann::json &object, const std::string &name) {
    const nlohmann::json &value = Required(object, name);
    if (!value.is_string()) WrongType(name);
    return value.get<std::string>();
}

long long IntKey(const nlohmann::json &object, const std::string &name) {
    const nlohmann::json &value = Required(object, name);
    // A JSON 5 passes, but 5.0 is stored as floating point and is refused.
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_string()) {
        std::int64_t number = 0;
        if (TryParseInt(Trim(value.get<std::string>()), number)) return number;
    }
    WrongType(name);
}

bool BoolKey(const nlohmann::json &object, const std::string &name) {
    const nlohmann::json &value = Required(object, name);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        if (SameText(value.get<std::string>(), "true")) return true;
        if (SameText(value.get<std::string>(), "false")) return false;
    }
    WrongType(name);
}

nlohmann::json ParseObject(const std::string &text) {
    // The false makes malformed text yield a discarded value instead of a library exception.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw EServiceReply("Resposta do servidor inválida!");
    return value;
}

} // namespace rz::net
