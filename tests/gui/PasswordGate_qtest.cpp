// The protection password asked before protected commands: a blank stored
// password lets the user through without a question; otherwise only the
// exact password (typed letters arrive as capitals) does, and a wrong or
// cancelled answer refuses. The upper-case switch is put back afterwards.
// A wrong answer is refused once its delay has passed (1, 2, 4 … s), the
// field and OK disabled meanwhile and the window's events going on; the
// delays run on the program's clock, which the tests move.
#include "WhenModal.h"
#include "app/PasswordGate.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/GuessDelay.h"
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

// The program's clock in these tests: it moves only when a test moves it.
TDateTime g_now = FromLocal({2026, 12, 15, 10, 0, 0});

QPushButton *OkButton(QWidget *dialog) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("OK")) return button;
    return nullptr;
}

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
        SetProgramFolder(m_folder.path().toStdString());
        ReloadSettings();
        SetClockForTesting([] { return g_now; });
    }
    void cleanupTestCase() {
        SetClockForTesting({});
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
        QTest::newRow("cancelled with the right password typed")
            << "SEGREDO9" << Answer::Cancel << "segredo9" << false;
        QTest::newRow("a stored password with lower case cannot be typed")
            << "Segredo9" << Answer::Accept << "Segredo9" << false;
    }
    void answersDecide() {
        QFETCH(QString, stored);
        QFETCH(Answer, answer);
        QFETCH(QString, typed);
        QFETCH(bool, passes);
        const std::string protectedPassword =
            stored.isEmpty() ? std::string("   ") : ProtectText(stored.toStdString(), BuiltInKey());

        auto asked = std::make_shared<bool>(false);
        auto seenField = std::make_shared<QString>();
        // A question that should not come is closed, so the test fails instead of hanging.
        QTimer unexpectedQuestion;
        unexpectedQuestion.setInterval(10);
        connect(&unexpectedQuestion, &QTimer::timeout, this, [asked] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                *asked = true;
                dialog->reject();
            }
        });
        if (answer == Answer::None) {
            unexpectedQuestion.start();
        } else {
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
                QTest::keyClicks(field, typed);
                *seenField = field->text();
                if (answer == Answer::Accept)
                    QTest::keyClick(field, Qt::Key_Return);
                else
                    QTest::keyClick(field, Qt::Key_Escape);
                // A wrong answer waits out its delay: the clock moves past any.
                if (dialog->isVisible()) {
                    QVERIFY(!field->isEnabled());
                    g_now += std::chrono::minutes(1);
                }
            });
        }
        SetUpperCaseInput(false);
        const bool passed = PassesPasswordGate(protectedPassword, nullptr);
        unexpectedQuestion.stop();
        if (answer == Answer::None) {
            QVERIFY(!*asked);
        } else {
            QVERIFY(*asked);
            QCOMPARE(*seenField, typed.toUpper());
        }
        QCOMPARE(passed, passes);
        QCOMPARE(UpperCaseInput(), false);
        SetUpperCaseInput(true);
    }

    void wrongAnswersWaitEverLongerWithoutBlockingTheWindow() {
        const std::string protectedPassword = ProtectText("SEGREDO9", BuiltInKey());
        ProtectionGuessDelay().Right();
        for (const int delayMs : {1000, 2000, 4000}) {
            auto closedAtOnce = std::make_shared<bool>(true);
            WhenModal([delayMs, closedAtOnce](QWidget *dialog) {
                auto *field = dialog->findChild<QLineEdit *>();
                QPushButton *ok = OkButton(dialog);
                QVERIFY(field && ok);
                QVERIFY(field->isEnabled() && ok->isEnabled());
                QTest::keyClicks(field, QStringLiteral("errada"));
                QTest::keyClick(field, Qt::Key_Return);
                QVERIFY(dialog->isVisible());
                QVERIFY(!field->isEnabled());
                QVERIFY(!ok->isEnabled());
                // The window's events go on meanwhile.
                bool fired = false;
                QTimer::singleShot(0, dialog, [&fired] { fired = true; });
                QTRY_VERIFY(fired);
                // Another OK does nothing while the delay runs.
                ok->click();
                QTest::keyClick(dialog, Qt::Key_Return);
                g_now += std::chrono::milliseconds(delayMs - 1);
                QTest::qWait(3 * 100);
                QVERIFY(dialog->isVisible());
                *closedAtOnce = false;
                g_now += std::chrono::milliseconds(1); // refused on the next tick
            });
            QVERIFY(!PassesPasswordGate(protectedPassword, nullptr));
            QVERIFY(!*closedAtOnce);
            QCOMPARE(ProtectionGuessDelay().WrongGuesses(), delayMs == 1000 ? 1 : delayMs == 2000 ? 2 : 3);
        }

        // Cancelled while its delay runs: refused at once; the next question
        // takes no answer before the rest of the delay (8 s) has passed.
        WhenModal([](QWidget *dialog) {
            auto *field = dialog->findChild<QLineEdit *>();
            QTest::keyClicks(field, QStringLiteral("outra"));
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY(!field->isEnabled());
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QVERIFY(!PassesPasswordGate(protectedPassword, nullptr));
        g_now += std::chrono::seconds(3);
        WhenModal([](QWidget *dialog) {
            auto *field = dialog->findChild<QLineEdit *>();
            QPushButton *ok = OkButton(dialog);
            QVERIFY(!field->isEnabled());
            QVERIFY(!ok->isEnabled());
            g_now += std::chrono::seconds(5);
            QTRY_VERIFY(field->isEnabled() && ok->isEnabled());
            QTest::keyClicks(field, QStringLiteral("segredo9"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        QVERIFY(PassesPasswordGate(protectedPassword, nullptr));
        QCOMPARE(ProtectionGuessDelay().WrongGuesses(), 0);
    }
};

QTEST_MAIN(PasswordGateTest)
#include "PasswordGate_qtest.moc"
