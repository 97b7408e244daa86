/*
 * Shows the customer's document number and two names in fields filled from the Config row, and
 * writes them back to it. check() lays the typed values over a copy of the stored settings and
 * runs the page's checks on that copy, so a failure leaves the row as it was. store() then fills
 * the row from the same fields. Both take the document from documentDigits(), so the digits
 * checked are the digits stored.
 */
#include "assistant/CustomerStep.h"

#include "app/DocumentPrompt.h"
#include "settings/Validation.h"
#include "toolkit/Document.h"
#include "toolkit/EditMask.h"
#include "toolkit/Text.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace rz {

CustomerStep::CustomerStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(dm, hooks, QStringLiteral("Cliente"), QStringLiteral("Dados do cliente"),
                    QStringLiteral("O CPF ou CNPJ identifica esta instalação; o nome para o backup faz parte "
                                   "do nome de cada cópia."),
                    parent) {
    auto *prompt = new QLabel(QString::fromUtf8(DocumentPromptText), this);
    prompt->setWordWrap(true);
    m_document = new QLineEdit(this);
    m_document->setObjectName(QStringLiteral("eCNPJ"));
    m_document->setAccessibleName(QStringLiteral("CPF/CNPJ"));
    m_document->setInputMask(ParseEditMask(QString::fromUtf8(DocumentMask)).inputMask);
    // The mask has to be in place before the text, since the field fits what it is given into the
    // mask; the stored number is reduced to its digits first.
    m_document->setText(QString::fromStdString(DigitsOnly(m_dm.Config.Cnpj)));
    m_document->setMaximumWidth(200);
    prompt->setBuddy(m_document);

    m_name = columnField(QStringLiteral("NOME"), QStringLiteral("Razão social"), m_dm.Config.Nome);
    m_backupName =
        columnField(QStringLiteral("BACK_NOME"), QStringLiteral("Nome para o backup"), m_dm.Config.BackNome);

    auto *form = new QFormLayout;
    form->setVerticalSpacing(8);
    form->addRow(QStringLiteral("CPF/CNPJ"), m_document);
    form->addRow(QStringLiteral("Razão social"), m_name);
    form->addRow(QStringLiteral("Nome para o backup"), m_backupName);
    body()->addWidget(prompt);
    body()->addLayout(form);
    body()->addStretch(1);
}

QString CustomerStep::documentDigits() const {
    // displayText() keeps each character at its place in the mask, blanks included, while text()
    // would drop the blanks.
    return EditMaskValue(ParseEditMask(QString::fromUtf8(DocumentMask)), m_document->displayText());
}

AssistantPage::Problem CustomerStep::check() {
    TSettingsFields fields = FieldsOf(m_dm.Config);
    fields.Cnpj = documentDigits().toStdString();
    fields.Nome = StoredText(QStringLiteral("NOME"), m_name);
    fields.BackNome = StoredText(QStringLiteral("BACK_NOME"), m_backupName);
    const TSaveCheck check = SaveChecksOfPage(fields, "Dados do cliente");
    if (check.Ok) return {};
    // The document takes the focus unless the check names another field. The missing-data message
    // gets a finer choice: with a document typed and NOME blank the focus goes to m_name, and with
    // NOME filled it goes to m_backupName.
    QWidget *focus = m_document;
    if (check.Focus == "NOME") focus = m_name;
    if (check.Focus == "BACK_NOME") focus = m_backupName;
    // The data not filled in: the first field that lacks its value.
    if (check.Message == msg::SaveClientData && !IsBlankOrZeros(fields.Cnpj))
        focus = IsBlank(fields.Nome) ? m_name : m_backupName;
    return {QString::fromStdString(check.Message), focus};
}

void CustomerStep::store() {
    m_dm.Config.Cnpj = FormatDocumentNumber(documentDigits().toStdString());
    m_dm.Config.Nome = StoredText(QStringLiteral("NOME"), m_name);
    m_dm.Config.BackNome = StoredText(QStringLiteral("BACK_NOME"), m_backupName);
}

} // namespace rz
