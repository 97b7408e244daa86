// The protection password asked before protected commands: a blank stored
// password lets the user through without a question; otherwise only the
// exact password (typed letters arrive as capitals) does, and a wrong or
// cancelled answer refuses. The upper-case switch is put back afterwards.
#include "WhenModal.h"
#include "app/PasswordGate.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace {

// None stands for a row in which no question may appear; the other two name the key that closes
// the dialog.
enum class Answer { None, Accept, Cancel };

} // namespace

// Lets the enum travel through QVariant, which addColumn and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Answer)

class PasswordGateTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

private slots:
    void initTestCase() {
        LoadResources();
        // The built-in key comes from the installed settings.
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            m_folder.filePath(QStringLiteral("rozoruza.conf"))));
        // The folder is set before the reload, so that the settings are read from the copy made
        // above. BuiltInKey() in the tests depends on it.
        SetProgramFolder(m_folder.path().toStdString());
        ReloadSettings();
    }
    void cleanupTestCase() {
        SetProgramFolder("");
        ReloadSettings();
    }

    void answersDecide_data() {
        QTest::addColumn<QString>("stored"); // the password before protection
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("passes");
        QTest::newRow("blank stored: no question") << "" << Answer::None << "" << true;
        QTest::newRow("right password") << "SEGREDO9" << Answer::Accept << "SEGREDO9" << true;
        QTest::newRow("typed in lower case arrives as capitals")
            << "SEGREDO9" << Answer::Accept << "segredo9" << true;
        QTest::newRow("wrong password") << "SEGREDO9" << Answer::Accept << "segredo" << false;
        QTest::newRow("nothing typed") << "SEGREDO9" << Answer::Accept << "" << false;
        // The typed text would pass if accepted, so the refusal can come only from the cancelling.
        QTest::newRow("cancelled with the right password typed")
            << "SEGREDO9" << Answer::Cancel << "segredo9" << false;
        // "Segredo9" reaches the field as "SEGREDO9", which differs from the stored text, so even
        // the same keys are refused.
        QTest::newRow("a stored password with lower case cannot be typed")
            << "Segredo9" << Answer::Accept << "Segredo9" << false;
    }
    void answersDecide() {
        QFETCH(QString, stored);
        QFETCH(Answer, answer);
        QFETCH(QString, typed);
        QFETCH(bool, passes);
        // The blank case is handed over as three plain spaces, without protection; the other rows
        // are protected with the key the gate must be able to undo.
        const std::string protectedPassword =
            stored.isEmpty() ? std::string("   ") : ProtectText(stored.toStdString(), BuiltInKey());

        // Shared pointers, because the callbacks hold copies of them: the values stay valid
        // however long a callback lives.
        auto asked = std::make_shared<bool>(false);
        auto seenField = std::make_shared<QString>();
        // A question that should not come is closed, so the test fails instead of hanging.
        QTimer unexpectedQuestion;
        unexpectedQuestion.setInterval(10);
        // The gate does not return while its dialog is open, but the dialog's own event loop still
        // delivers this timer.
        connect(&unexpectedQuestion, &QTimer::timeout, this, [asked] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                *asked = true;
                dialog->reject();
            }
        });
        // Only one of the two helpers is armed. The timer would otherwise reject the very question
        // that a row wants answered.
        if (answer == Answer::None) {
            unexpectedQuestion.start();
        } else {
            // Has to be set up before the gate is called, since that call comes back only after
            // the dialog has been closed.
            WhenModal([answer, typed, asked, seenField](QWidget *dialog) {
                *asked = true;
                QCOMPARE(dialog->windowTitle(), QStringLiteral("RO-Zoruza"));
                bool messageShown = false;
                for (QLabel *label : dialog->findChildren<QLabel *>())
                    messageShown = messageShown || label->text() == QStringLiteral("Informe a senha:");
                QVERIFY(messageShown);
                auto *field = dialog->findChild<QLineEdit *>();
                QVERIFY(field);
                QCOMPARE(field->text(), QString());
                QCOMPARE(field->echoMode(), QLineEdit::Password);
                // Key events rather than setText(), so that the text passes through the field's
                // input handling, where letters become capitals.
                QTest::keyClicks(field, typed);
                *seenField = field->text();
                // The text was copied before this key, because the field may not outlive the
                // closing of the dialog.
                if (answer == Answer::Accept)
                    QTest::keyClick(field, Qt::Key_Return);
                else
                    QTest::keyClick(field, Qt::Key_Escape);
            });
        }
        // Starts switched off, so capitals in the field show that the gate turned the switch on
        // itself, and the check after the call shows that it went back to off.
        SetUpperCaseInput(false);
        const bool passed = PassesPasswordGate(protectedPassword, nullptr);
        unexpectedQuestion.stop();
        if (answer == Answer::None) {
            QVERIFY(!*asked);
        } else {
            QVERIFY(*asked);
            // "segredo9" must have been seen as "SEGREDO9"; an empty entry stays empty.
            QCOMPARE(*seenField, typed.toUpper());
        }
        QCOMPARE(passed, passes);
        QCOMPARE(UpperCaseInput(), false);
        SetUpperCaseInput(true);
    }
};

QTEST_MAIN(PasswordGateTest)
#include "PasswordGate_qtest.moc"
