/*
 * Keeps one variable as both the box's starting text and its answer, so a refused number comes
 * back for correction and the loop ends only on a blank or valid one.
 */
#include "app/DocumentPrompt.h"

#include "toolkit/Document.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/UiHelpers.h"

namespace rz {

QString AskCustomerDocument(const QString &storedDigits) {
    QString answer = storedDigits;
    for (;;) {
        answer = InputLine(QString::fromUtf8(ApplicationCaption), QString::fromUtf8(DocumentPromptText),
                           answer, QString::fromUtf8(DocumentMask), false);
        if (answer.trimmed().isEmpty()) return {};
        if (IsValidDocument(answer.toStdString())) return answer;
        MessageError(QStringLiteral("CPF/CNPJ inválido!"));
    }
}

} // namespace rz
