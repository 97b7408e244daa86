#include "app/PasswordGate.h"

#include "settings/ConfigEdit.h"
#include "toolkit/GuessDelay.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Text.h"
#include "toolkit/UiHelpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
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

// The password question. A wrong answer is refused once the delay it earns
// has passed, with the field and OK disabled meanwhile while the window's
// events go on; a question opened while an earlier delay runs takes no
// answer before its end either. The delay is looked at on a short timer
// against the program's clock.
class PasswordQuestion : public InputDialog {
public:
    static constexpr int DelayTickMs = 100;

    PasswordQuestion(const TConfigRow &stored, WrongGuessDelay &delay, QWidget *parent)
        : InputDialog(QString::fromUtf8(ApplicationCaption), QStringLiteral("Informe a senha:"), {}, {}, true,
                      parent),
          m_stored(stored), m_delay(delay) {
        m_tick.setInterval(DelayTickMs);
        connect(&m_tick, &QTimer::timeout, this, &PasswordQuestion::tick);
        if (m_delay.Remaining(Now()).count() > 0) hold(false);
    }

    void accept() override {
        if (m_tick.isActive()) return; // no answer is taken while a delay runs
        if (ProtectionPasses(m_stored, [this] { return value().toStdString(); })) {
            m_delay.Right();
            InputDialog::accept();
            return;
        }
        m_delay.Wrong(Now());
        hold(true);
    }

private:
    void hold(bool refuseAtTheEnd) {
        m_refuse = refuseAtTheEnd;
        field()->setEnabled(false);
        okButton()->setEnabled(false);
        m_tick.start();
    }

    void tick() {
        if (m_delay.Remaining(Now()).count() > 0) return;
        m_tick.stop();
        if (m_refuse) {
            reject();
            return;
        }
        field()->setEnabled(true);
        okButton()->setEnabled(true);
        field()->setFocus();
    }

    TConfigRow m_stored;
    WrongGuessDelay &m_delay;
    QTimer m_tick;
    bool m_refuse = false;
};

} // namespace

bool PassesPasswordGate(const std::string &protectedPassword, QWidget *parent) {
    Q_UNUSED(parent);
    // The rule (blank passes, exact match of the unprotected password) is the
    // one the command line uses too; only the question is the window's.
    TConfigRow stored;
    stored.SenhaProt = protectedPassword;
    if (IsBlank(stored.SenhaProt)) return true;
    UpperCaseInputOn upperCase;
    PasswordQuestion question(stored, ProtectionGuessDelay(), nullptr);
    return question.exec() == QDialog::Accepted;
}

} // namespace rz
