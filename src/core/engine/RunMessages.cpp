#include "engine/RunMessages.h"

namespace rz {

TMessageStyle EstiloMensagem(TTipoMensagem kind) {
    constexpr TRgb Black{0, 0, 0}, Navy{0, 0, 128}, Blue{0, 0, 255}, Red{255, 0, 0};
    switch (kind) {
    case tmFase:
        return {0, Navy, true, false, 14};
    case tmDetalhe:
        return {29, Blue, false, false, 12};
    case tmArquivo:
        return {18, Black, true, true, 12};
    case tmErro:
        return {29, Red, true, false, 12};
    case tmSistema:
        return {0, Navy, true, false, 18};
    default:
        return {18, Black, false, false, 12};
    }
}

TTipoMensagem TipoDaMensagem(const std::string &text) {
    if (text == "/c") return tmLimpar;
    if (text == "/file") return tmArquivoBackup;
    if (!text.empty() && text[0] == '>') return tmArquivo;
    if (!text.empty() && text[0] == '[') return tmSistema;
    if (!text.empty() && text[0] == '/') return tmFase;
    if (!text.empty() && text[0] == '*') return tmErro;
    return tmNormal;
}

} // namespace rz
