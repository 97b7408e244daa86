#pragma once
// The assistant's first step: the customer's CPF or CNPJ — asked as the
// start-up question asks it, with its text and mask — then the company's
// name and the name the backups carry.
#include "assistant/AssistantPage.h"

class QLineEdit;

namespace rz {

class CustomerStep : public AssistantPage {
    Q_OBJECT
public:
    CustomerStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    QLineEdit *documentField() const { return m_document; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *backupNameField() const { return m_backupName; }
    // The digits typed in the CPF/CNPJ field.
    QString documentDigits() const;

    Problem check() override;
    void store() override;

private:
    QLineEdit *m_document = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_backupName = nullptr;
};

} // namespace rz
