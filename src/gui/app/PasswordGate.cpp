#include "app/PasswordGate.h"

#include "toolkit/Codec.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Text.h"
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
    if (IsBlank(protectedPassword)) return true;
    QString answer;
    {
        UpperCaseInputOn upperCase;
        answer = InputLine(QString::fromUtf8(ApplicationCaption), QStringLiteral("Informe a senha:"), {}, {},
                           true);
    }
    if (answer.isEmpty()) return false;
    return answer.toStdString() == UnprotectText(protectedPassword, BuiltInKey());
}

} // namespace rz
