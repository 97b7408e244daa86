#pragma once
// The prompt for the customer's CPF or CNPJ shown at the first start.
#include <QString>

namespace rz {

inline constexpr const char *DocumentPromptText =
    "Para continuar, você precisa informar seu CPF ou CNPJ da sua empresa:";
inline constexpr const char *DocumentMask = "99999999999999;0";

// Asks until the answer is a valid CPF or CNPJ ("CPF/CNPJ inválido!" after
// each invalid one, asking again with it filled in). Returns its digits, or
// an empty text when the answer was blank.
QString AskCustomerDocument(const QString &storedDigits);

} // namespace rz
