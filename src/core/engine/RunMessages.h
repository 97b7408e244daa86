#pragma once
// The kinds of run messages, the kind a text's first characters give it, how
// the message view shows each kind, and the view the engine writes to. The
// engine hands every view the kind with the line: each view maps the kind to
// its own look (the desktop program's styles, the terminal's colours), and
// the desktop channel passes it on as it is.
#include "toolkit/Sinks.h"

#include <string>

namespace rz {

// Kinds of run messages.
enum TTipoMensagem {
    tmLimpar = 0,
    tmNormal = 1,
    tmFase = 2,
    tmDetalhe = 3,
    tmArquivo = 4,
    tmArquivoBackup = 6,
    tmErro = 7,
    tmSistema = 8,
};

// The kind a text's first characters give it.
TTipoMensagem TipoDaMensagem(const std::string &text);

// How the message view shows each kind.
TMessageStyle EstiloMensagem(TTipoMensagem kind);

// The rich-text view of run messages.
class IMessageView {
public:
    virtual ~IMessageView() = default;
    virtual void Clear() = 0;
    // One display line of a message of that kind.
    virtual void AppendLine(TTipoMensagem kind, const std::string &text) = 0;
    // The whole text shown, one line after another.
    virtual std::string Text() const = 0;
};

} // namespace rz
