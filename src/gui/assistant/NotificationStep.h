#pragma once
// The assistant's e-mail step (optional): whether a report goes out by
// e-mail after each backup, to which addresses, and the test message that
// proves the sending settings — sent off the window's thread.
#include "assistant/AssistantPage.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace rz {

class NotificationStep : public AssistantPage {
    Q_OBJECT
public:
    NotificationStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    QCheckBox *sendBox() const { return m_send; }
    QLineEdit *addressField() const { return m_address; }
    QPushButton *testButton() const { return m_test; }

    Problem check() override;
    void store() override;
    bool busy() const override { return m_sending; }

public slots:
    // "Enviar um e-mail de &Teste": the question, then the message sent on a
    // worker thread behind the wait notice; the outcome in a dialog.
    void sendTestEmail();

signals:
    // The test message's outcome was shown.
    void testEmailFinished(bool sent);

private:
    void applyDependencies();

    QCheckBox *m_send = nullptr;
    QWidget *m_group = nullptr;
    QLineEdit *m_address = nullptr;
    QPushButton *m_test = nullptr;
    bool m_sending = false;
};

} // namespace rz
