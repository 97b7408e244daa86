#pragma once
// CPF and CNPJ taxpayer numbers.
#include <string>
#include <string_view>

namespace rz {

bool IsValidCpf(std::string_view text);
bool IsValidCnpj(std::string_view text);
bool IsValidDocument(std::string_view text);
std::string ApplyMask(std::string_view text, std::string_view mask);
std::string FormatDocumentNumber(std::string_view text);

} // namespace rz
