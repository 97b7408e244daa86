/*
 * Builds the e-mail page from the stored configuration, checks it, writes it back and sends a test
 * message from a background task. check() works on a copy of the settings, so m_dm.Config changes
 * only in store(). m_sending ties the parts together: sendTestEmail() raises it and the completion
 * callback lowers it, and in between applyDependencies() keeps the controls disabled while busy()
 * makes the assistant hold its buttons.
 */
#include "assistant/NotificationStep.h"

#include "net/TestEmail.h"
#include "settings/Validation.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/Fonts.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/UiHelpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace rz {

NotificationStep::NotificationStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(
          dm, hooks, QStringLiteral("E-mail"), QStringLiteral("E-mail de notificação"),
          QStringLiteral("Opcional: ao fim de cada backup, um relatório com o resultado pode ir por "
                         "e-mail. Vários endereços são separados por \";\"."),
          parent) {
    m_send = new QCheckBox(QStringLiteral("Enviar um e-mail de notificação ao concluir o backup"), this);
    m_send->setObjectName(QStringLiteral("ckEMAIL_ENVIAR"));
    m_send->setChecked(m_dm.Config.EmailEnviar);
    m_group = new QGroupBox(this);
    m_address = columnField(QStringLiteral("EMAIL_PARA"), QStringLiteral("Enviar e-mail para"),
                            m_dm.Config.EmailPara);
    m_address->setFont(FixedFont(m_address->font().pointSize()));
    m_test = new QPushButton(QStringLiteral("Enviar um e-mail de &Teste"), m_group);
    m_test->setObjectName(QStringLiteral("bTestEmail"));
    // An auto-default button takes over Enter while it has the focus; with this off, the dialog's
    // own default button keeps that role.
    m_test->setAutoDefault(false);
    connect(m_test, &QPushButton::clicked, this, &NotificationStep::sendTestEmail);
    connect(m_send, &QCheckBox::toggled, this, &NotificationStep::applyDependencies);

    auto *form = new QFormLayout(m_group);
    form->addRow(QStringLiteral("Enviar e-mail para"), m_address);
    auto *testRow = new QHBoxLayout;
    testRow->addStretch(1);
    testRow->addWidget(m_test);
    form->addRow(testRow);
    body()->addWidget(m_send);
    body()->addWidget(m_group);
    body()->addStretch(1);
    // The box was ticked before its signal was connected, so the first state of the group has to
    // be applied by hand.
    applyDependencies();
}

void NotificationStep::applyDependencies() {
    // Two conditions meet here: with the box ticked but a test under way the group is still
    // disabled, and it comes back when the callback calls this again.
    SetControlsEnabled(m_group, m_send->isChecked() && !m_sending);
    SetControlsEnabled(m_send, !m_sending);
}

AssistantPage::Problem NotificationStep::check() {
    // The check needs a whole configuration, so this page's two values are laid over a copy of the
    // stored one. A refused page leaves m_dm.Config as it was.
    TSettingsFields fields = FieldsOf(m_dm.Config);
    fields.EmailEnviar = m_send->isChecked();
    fields.EmailPara = StoredText(QStringLiteral("EMAIL_PARA"), m_address);
    const TSaveCheck check = SaveChecksOfPage(fields, "Configuração geral");
    if (check.Ok) return {};
    return {QString::fromStdString(check.Message), m_address};
}

void NotificationStep::store() {
    m_dm.Config.EmailEnviar = m_send->isChecked();
    m_dm.Config.EmailPara = StoredText(QStringLiteral("EMAIL_PARA"), m_address);
}

void NotificationStep::sendTestEmail() {
    // A refused question returns before any state changes. The flag is tested as well because this
    // is a public slot and can be called without the button.
    if (m_sending || !MessageAsk(QString::fromUtf8(TestEmailQuestion), 2)) return;
    const std::string address = StoredText(QStringLiteral("EMAIL_PARA"), m_address);
    // The field shows the text exactly as it is sent and would be stored.
    m_address->setText(QString::fromStdString(address));
    // The customer as the first step stored it.
    const std::string cnpj = m_dm.Config.Cnpj, nome = m_dm.Config.Nome;

    // The flag must be up before the next two calls, since both applyDependencies() and the
    // assistant's reaction to busyChanged read it.
    m_sending = true;
    applyDependencies();
    emit busyChanged(true);
    ShowWaitNotice(QString::fromStdString(TestEmailWaitText(address)));
    RunInBackground(
        this, QStringLiteral("TestEmail"),
        [address, cnpj, nome] { return SendTestEmail(address, cnpj, nome); },
        [this, address](std::optional<TTestEmailOutcome> outcome) {
            m_sending = false;
            applyDependencies();
            emit busyChanged(false);
            if (!outcome) {
                CloseWaitNotice(); // the error handler tells the user
            } else if (outcome->Sent) {
                MessageInfo(QString::fromUtf8(TestEmailSent));
            } else {
                MessageError(QString::fromStdString(TestEmailFailureText(address, outcome->Failure)));
            }
            // A task that ended without an outcome counts as not sent, like a failed message.
            emit testEmailFinished(outcome && outcome->Sent);
        });
}

} // namespace rz
