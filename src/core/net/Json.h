#pragma once
// Reading the service's JSON replies: keys are matched without regard to case.
#include <nlohmann/json.hpp>

#include <string>

namespace rz::net {

// The member whose key equals name ignoring case, or nullptr.
const nlohmann::json *FindKey(const nlohmann::json &object, const std::string &name);

// Typed reads that throw EServiceReply naming the key when it is missing or
// of the wrong type. A number may come as a numeric text and a boolean as
// the text true or false.
std::string TextKey(const nlohmann::json &object, const std::string &name);
long long IntKey(const nlohmann::json &object, const std::string &name);
bool BoolKey(const nlohmann::json &object, const std::string &name);

// Parses a JSON object; throws EServiceReply when the text is not one.
nlohmann::json ParseObject(const std::string &text);

} // namespace rz::net
