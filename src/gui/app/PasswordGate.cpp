#include "app/PasswordGate.h"

#include "settings/ConfigEdit.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/UiHelpers.h"

#include <QWidget>

namespace rz {

namespace {

// Turns the upper-case input on for the life of the object and then puts back
// what it was, so that a caller's own choice survives the question.
class UpperCaseInputOn {
public:
    UpperCaseInputOn() : m_before(UpperCaseInput()) { SetUpperCaseInput(true); }
    ~UpperCaseInputOn() { SetUpperCaseInput(m_before); }
    UpperCaseInputOn(const UpperCaseInputOn &) = delete;
    UpperCaseInputOn &operator=(const UpperCaseInputOn &) = delete;

private:
    bool m_before;
};

} // namespace

bool PassesPasswordGate(const std::string &protectedPassword, QWidget *parent) {
    Q_UNUSED(parent);
    // The rule (blank passes, exact match of the unprotected password) is the
    // one the command line uses too; only the question is the window's.
    TConfigRow stored;
    stored.SenhaProt = protectedPassword;
    return ProtectionPasses(stored, [] {
        UpperCaseInputOn upperCase;
        return InputLine(QString::fromUtf8(ApplicationCaption), QStringLiteral("Informe a senha:"), {}, {},
                         true)
            .toStdString();
    });
}

} // namespace rz
