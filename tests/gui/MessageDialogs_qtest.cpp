// The message dialogs, the input line and the wait notice, driven like a user would.
#include "WhenModal.h"
#include "toolkit/EditMask.h"
#include "toolkit/Fonts.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Resources.h"
#include "toolkit/UiHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace rz;
using rz::test::WhenModal;

namespace {

// Sends the key to the widget that holds the focus, as a keyboard would, so Enter and Escape also
// test where the dialog put its focus. The dialog itself gets the key only when nothing is
// focused.
void PressKey(QWidget *dialog, Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, key);
}

} // namespace

// MessageAsk, MessageInfo, MessageError and InputLine block until their dialog closes. Tests that
// use them therefore call WhenModal first, with a handler that inspects the open dialog and ends
// by closing it or leaving that to the countdown. The other tests build a dialog directly and read
// its state. Qt Test runs a slot once for each row of the slot with the same name plus _data.
class MessageDialogsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the resources are loaded before a dialog
    // is built.
    void initTestCase() { LoadResources(); }

    // Only an error shows the title it is given; information and question keep the program's
    // caption.
    void buttonsAndCaptionsPerKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("information") << int(MessageDialog::Information) << QString("ignored") << "RO-Zoruza"
                                     << QStringList{"&OK"};
        QTest::newRow("error with title") << int(MessageDialog::Error) << QString("Falha no envio")
                                          << "Falha no envio" << QStringList{"&OK"};
        // A title of nothing but spaces counts as no title, so the caption falls back to the
        // program's.
        QTest::newRow("error without title")
            << int(MessageDialog::Error) << QString("  ") << "RO-Zoruza" << QStringList{"&OK"};
        QTest::newRow("question") << int(MessageDialog::Question) << QString("ignored") << "RO-Zoruza"
                                  << QStringList{"&Sim", "&Não"};
    }
    void buttonsAndCaptionsPerKind() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, caption);
        QFETCH(QStringList, buttons);
        MessageDialog dialog(MessageDialog::Kind(kind), "ATENÇÃO!|Texto", title);
        QCOMPARE(dialog.windowTitle(), caption);
        QStringList shown;
        // The texts are gathered in child order and compared as a whole list, so an extra, missing
        // or reordered button fails the row.
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            shown << b->text();
        QCOMPARE(shown, buttons);
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            QCOMPARE(b->height(), 30);
            QCOMPARE(b->width(), kind == MessageDialog::Question ? 89 : 97);
        }
        QVERIFY(dialog.width() >= 290);
        QVERIFY(dialog.height() >= 110);
    }

    // A "|" in the text becomes a line break. An error gets "ATENÇÃO!" as its first line unless
    // the text already carries a heading: "Falha ao copiar" becomes two lines, while "ERRO!|Falha"
    // only has its bar replaced.
    void errorTextsGetAHeading_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("error without heading") << int(MessageDialog::Error) << "Falha ao copiar"
                                               << "ATENÇÃO!\nFalha ao copiar";
        QTest::newRow("error with ERRO!") << int(MessageDialog::Error) << "ERRO!|Falha"
                                          << "ERRO!\nFalha";
        // The heading is recognised whatever its case and position, so this text must not get a
        // second one.
        QTest::newRow("heading in lower case anywhere")
            << int(MessageDialog::Error) << "Veja: atenção! falhou"
            << "Veja: atenção! falhou";
        QTest::newRow("information is never changed") << int(MessageDialog::Information) << "Falha"
                                                      << "Falha";
        // Two bars in a row keep the empty part between them as a blank line.
        QTest::newRow("empty line between") << int(MessageDialog::Information) << "A||B"
                                            << "A\n\nB";
        // On a button "&" marks the shortcut letter; in the message it has to stay an ordinary
        // character.
        QTest::newRow("ampersand literal") << int(MessageDialog::Information) << "P&D"
                                           << "P&D";
    }
    void errorTextsGetAHeading() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        MessageDialog dialog(MessageDialog::Kind(kind), text);
        QCOMPARE(dialog.messageLabel()->text(), shown);
        QCOMPARE(dialog.messageLabel()->textFormat(), Qt::PlainText);
    }

    void longTextStaysWithinTheScreen() {
        // The 600 letters form one word with no space to break at, the hardest case for keeping
        // the width within 95% of the usable screen.
        MessageDialog dialog(MessageDialog::Information, QString(600, QLatin1Char('x')) + " fim");
        int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
        QVERIFY2(dialog.width() <= screenWidth * 95 / 100, qPrintable(QString::number(dialog.width())));
        QVERIFY(dialog.messageLabel()->wordWrap());
    }

    void monoMessageUsesTheFixedPitchFont() {
        MessageDialog mono(MessageDialog::Information, "a  b", {}, 0, 2, true);
        MessageDialog plain(MessageDialog::Information, "a  b");
        QCOMPARE(mono.messageLabel()->font().family(), FixedFont(10).family());
        // Without this check the test would also pass if every message used the fixed-pitch font.
        QVERIFY(plain.messageLabel()->font().family() != mono.messageLabel()->font().family());
    }

    // Button 1 is "&Sim" and button 2 is "&Não". Enter gives the answer of the default button;
    // Escape means no whichever button is the default.
    void questionKeysFollowTheDefaultButton_data() {
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("default 2, Enter") << 2 << int(Qt::Key_Return) << false;
        QTest::newRow("default 1, Enter") << 1 << int(Qt::Key_Return) << true;
        QTest::newRow("default 1, Escape") << 1 << int(Qt::Key_Escape) << false;
        QTest::newRow("default 2, Escape") << 2 << int(Qt::Key_Escape) << false;
    }
    void questionKeysFollowTheDefaultButton() {
        QFETCH(int, defaultButton);
        QFETCH(int, key);
        QFETCH(bool, answer);
        QString focused;
        WhenModal([&focused, key](QWidget *dialog) {
            auto *d = qobject_cast<MessageDialog *>(dialog);
            QVERIFY(d);
            // Read before the key is sent, because the key closes the dialog and the focus goes
            // with it.
            focused = QApplication::focusWidget()
                          ? static_cast<QPushButton *>(QApplication::focusWidget())->text()
                          : QString();
            PressKey(dialog, Qt::Key(key));
        });
        // The call returns only after the handler has closed the dialog, so focused is filled in
        // by the time the next line compares it.
        QCOMPARE(MessageAsk("ATENÇÃO!|Apagar todos os relatórios?", defaultButton), answer);
        QCOMPARE(focused, defaultButton == 1 ? QString("&Sim") : QString("&Não"));
    }

    void clickingSimAnswersYes() {
        WhenModal([](QWidget *dialog) {
            QTest::mouseClick(static_cast<MessageDialog *>(dialog)->yesButton(), Qt::LeftButton);
        });
        // The default is "&Não", so a yes can come only from the click on the other button.
        QVERIFY(MessageAsk("Continuar?", 2));
    }

    void informationClosesWithEnterOrEscape_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void informationClosesWithEnterOrEscape() {
        QFETCH(int, key);
        bool okFocused = false;
        WhenModal([&okFocused, key](QWidget *dialog) {
            auto *d = static_cast<MessageDialog *>(dialog);
            // Both are checked: the focus decides where the key goes first, the default flag which
            // button Enter presses from elsewhere in the dialog.
            okFocused = QApplication::focusWidget() == d->okButton() && d->okButton()->isDefault();
            PressKey(dialog, Qt::Key(key));
        });
        MessageInfo("SUCESSO!|Feito");
        QVERIFY(okFocused);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // The clipboard receives the text as shown, with the added heading and real line breaks, not
    // the raw string with its bar. The dialog is shown without blocking, so the click can be sent
    // directly.
    void clickingTheMessageCopiesIt() {
        MessageDialog dialog(MessageDialog::Error, "Falha ao copiar|pasta X");
        dialog.show();
        QTest::mouseClick(dialog.messageLabel(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString("ATENÇÃO!\nFalha ao copiar\npasta X"));
    }

    // The countdown shows N, N-1, ..., 0 seconds and then closes as "&OK" would.
    void timeoutCountsDownAndCloses() {
        QStringList labels;
        bool accepted = false;
        WhenModal([&labels, &accepted](QWidget *dialog) {
            auto *d = static_cast<MessageDialog *>(dialog);
            // The opening text is recorded before a tick has happened. With a timeout of 3 it
            // gives "(3s)", and three ticks add "(2s)", "(1s)" and "(0s)"; another recorded tick
            // would add a fifth entry and fail the comparison.
            labels << d->okButton()->text();
            // The real interval has to be checked here, before it is shortened below for the test.
            QCOMPARE(d->countdownTimer()->interval(), 1000);
            // Qt calls slots in the order they were connected. The dialog's own slot is already
            // connected, so this one reads the label after it was updated.
            QObject::connect(d->countdownTimer(), &QTimer::timeout, d,
                             [d, &labels] { labels << d->okButton()->text(); });
            // The accepted signal separates closing as OK from being dismissed, which would end
            // the dialog too.
            QObject::connect(d, &QDialog::accepted, [&accepted] { accepted = true; });
            d->countdownTimer()->setInterval(5); // the same ticks, faster
        });
        MessageInfo("SUCESSO!|Backup concluído.", 3);
        QVERIFY(accepted);
        QCOMPARE(labels, (QStringList{"&OK (3s)", "&OK (2s)", "&OK (1s)", "&OK (0s)"}));
    }

    // A timeout of 0 means no countdown. The dialog is shown first, so that a timer started by
    // showing it would be noticed as well.
    void noTimeoutNoCountdown() {
        MessageDialog dialog(MessageDialog::Information, "Olá", {}, 0);
        dialog.show();
        QCOMPARE(dialog.okButton()->text(), QString("&OK"));
        QVERIFY(!dialog.countdownTimer()->isActive());
    }

    // A mask has up to three parts split by ";": the pattern, 1 or 0 for keeping the separators in
    // the value, and the blank character, "_" when left out. The digit codes swap on the way to
    // Qt: "9", an optional digit, becomes Qt's "0", and "0", a required digit, becomes Qt's "9".
    void editMasks_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("inputMask");
        QTest::addColumn<bool>("saveLiterals");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("value");
        QTest::newRow("document digits") << "99999999999999;0"
                                         << "00000000000000;_" << false << "11222333000181"
                                         << "11222333000181";
        // Places left unfilled show the blank character, which must not reach the value.
        QTest::newRow("document short") << "99999999999999;0"
                                        << "00000000000000;_" << false << "123456789______"
                                        << "123456789";
        QTest::newRow("date keeps separators") << "99/99/9999;1;_"
                                               << "00/00/0000;_" << true << "01/02/2026"
                                               << "01/02/2026";
        // The leading "!" is not passed on to Qt. The blank is a space here, and the 0 removes the
        // slashes: "01/02/2026" gives "01022026".
        QTest::newRow("date without separators") << "!99/99/9999;0; "
                                                 << "00/00/0000; " << false << "01/02/2026"
                                                 << "01022026";
        QTest::newRow("letters upper case") << ">LL-000;0"
                                            << ">AA-999;_" << false << "AB-123"
                                            << "AB123";
        // An empty mask leaves the field free and returns the text unchanged.
        QTest::newRow("no mask") << ""
                                 << "" << true << "abc"
                                 << "abc";
    }
    void editMasks() {
        QFETCH(QString, mask);
        QFETCH(QString, inputMask);
        QFETCH(bool, saveLiterals);
        QFETCH(QString, display);
        QFETCH(QString, value);
        EditMask m = ParseEditMask(mask);
        QCOMPARE(m.inputMask, inputMask);
        QCOMPARE(m.saveLiterals, saveLiterals);
        QCOMPARE(EditMaskValue(m, display), value);
    }

    void inputLineReturnsTheDigitsOfAFormattedDocument() {
        WhenModal([](QWidget *dialog) {
            auto *field = static_cast<InputDialog *>(dialog)->field();
            QCOMPARE(QApplication::focusWidget(), field);
            // The preset text loses its punctuation on entering the masked field and is wholly
            // selected, so typing would replace it. The macro retries, as the selection may arrive
            // only after the focus.
            QTRY_COMPARE(field->selectedText(), QString("11222333000181"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        QCOMPARE(InputLine("", "Para continuar:", "11.222.333/0001-81", "99999999999999;0", false),
                 QString("11222333000181"));
    }

    void inputLineTyping_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("upper case on") << "" << true << "senha forte"
                                       << "SENHA FORTE";
        QTest::newRow("upper case off") << "" << false << "Nova Pasta"
                                        << "Nova Pasta";
        // Letters are refused without using up a place, so the digits close up to "123".
        QTest::newRow("digits only") << "99999999999999;0" << true << "12a3b"
                                     << "123";
        // Sixteen digits are typed into fourteen places; the last two are dropped.
        QTest::newRow("at most 14 digits") << "99999999999999;0" << true << "1234567890123456"
                                           << "12345678901234";
    }
    void inputLineTyping() {
        QFETCH(QString, mask);
        QFETCH(bool, upper);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        // This setting outlasts the dialog and is shared by the whole program, so each row sets
        // its own value first.
        SetUpperCaseInput(upper);
        WhenModal([typed](QWidget *dialog) {
            auto *field = static_cast<InputDialog *>(dialog)->field();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
        });
        QString answer = InputLine("Pasta", "Nome:", "", mask, false);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the setting changed for later tests.
        SetUpperCaseInput(true);
        QCOMPARE(answer, result);
    }

    void inputLineCancelReturnsEmpty_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("Escape") << true;
    }
    void inputLineCancelReturnsEmpty() {
        QFETCH(bool, escape);
        WhenModal([escape](QWidget *dialog) {
            if (escape) {
                QTest::keyClick(static_cast<InputDialog *>(dialog)->field(), Qt::Key_Escape);
                return;
            }
            // The button is found by its text. It has no "&", unlike those of the message dialogs.
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == "Cancelar") QTest::mouseClick(b, Qt::LeftButton);
        });
        // The field starts with a valid number, so an empty answer shows that cancelling discards
        // the content.
        QCOMPARE(InputLine("", "CPF:", "11222333000181", "99999999999999;0", false), QString());
    }

    void inputDialogCaptionEchoAndDateMask() {
        InputDialog password("", "Informe a senha:", "", "", true);
        QCOMPARE(password.windowTitle(), QString("RO-Zoruza"));
        QCOMPARE(password.field()->echoMode(), QLineEdit::Password);
        // The property takes a character code; 42 is the asterisk.
        QVERIFY(password.field()->styleSheet().contains("lineedit-password-character: 42"));
        QCOMPARE(password.field()->font().family(), FixedFont(10).family());
        InputDialog plain("Pasta", "Nome:", "", "", false);
        QCOMPARE(plain.windowTitle(), QString("Pasta"));
        QCOMPARE(plain.field()->echoMode(), QLineEdit::Normal);
        InputDialog date("", "Data:", "01/02/2026", "99/99/9999;1;_", false);
        // The mask's second part is 1, so the value keeps its slashes.
        QCOMPARE(date.value(), QString("01/02/2026"));
    }

    void waitNoticeIsSharedAndClosed() {
        // The notice is one object for the whole program; this makes sure no earlier test left it
        // open.
        QVERIFY(!CurrentWaitNotice());
        CloseWaitNotice(); // nothing to close: no harm
        ShowWaitNotice("Testando conexão|com o banco de dados...");
        WaitNotice *first = CurrentWaitNotice();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->size(), QSize(387, 117));
        ShowWaitNotice("Segundo texto");
        // A second call reuses the open window and only replaces its text, so the pointer stays
        // the same.
        QCOMPARE(CurrentWaitNotice(), first);
        QCOMPARE(first->text(), QString("Segundo texto"));
        CloseWaitNotice();
        QVERIFY(!CurrentWaitNotice());
    }

    // Closing the notice brings the main window forward only while it is on
    // screen: a window in the tray (or minimised) stays there.
    void closingTheWaitNoticeLeavesAWindowInTheTrayAlone() {
        QWidget main;
        main.resize(300, 200);
        SetApplicationMainWindow(&main);
        ShowWaitNotice("Lendo...");
        CloseWaitNotice();
        // The window was never shown, as if it were in the tray, and closing the notice must not
        // show it.
        QVERIFY(main.isHidden());
        main.showMinimized();
        QTRY_VERIFY(main.isMinimized());
        ShowWaitNotice("Lendo...");
        CloseWaitNotice();
        QVERIFY(main.isMinimized());
        main.showNormal();
        // Another window takes the activation first; otherwise main could already be active and
        // the last check would prove nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        ShowWaitNotice("Lendo...");
        CloseWaitNotice();
        QTRY_VERIFY(main.isActiveWindow()); // the window the notice stood over
        // main is a local variable, so it has to be unregistered before it is destroyed at the end
        // of the test.
        SetApplicationMainWindow(nullptr);
    }

    void aDialogClosesTheWaitNotice() {
        ShowWaitNotice("Aguarde...");
        WhenModal([](QWidget *dialog) {
            // Checked while the dialog is open: the notice has to be gone by then, not just after
            // the answer.
            QVERIFY(!CurrentWaitNotice());
            PressKey(dialog, Qt::Key_Return);
        });
        MessageError("Falhou");
        QVERIFY(!CurrentWaitNotice());
    }

    // The order of preference is Consolas, DejaVu Sans Mono, Liberation Mono, Noto Mono. The order
    // of the installed list does not count: in the first row Consolas comes last and is still
    // chosen.
    void fixedPitchFamilies_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Consolas first")
            << QStringList{"Noto Mono", "DejaVu Sans Mono", "Consolas"} << "Consolas";
        QTest::newRow("DejaVu next") << QStringList{"Noto Mono", "DejaVu Sans Mono", "Noto Sans Mono"}
                                     << "DejaVu Sans Mono";
        QTest::newRow("Liberation") << QStringList{"Liberation Mono", "Noto Mono"} << "Liberation Mono";
        QTest::newRow("Noto Mono last") << QStringList{"Noto Sans Mono", "Noto Mono"} << "Noto Mono";
        // Other families, even fixed-pitch ones such as Courier New, are not substitutes; the
        // result is then empty.
        QTest::newRow("never another family")
            << QStringList{"Noto Sans Mono", "Courier New", "DejaVu Sans"} << "";
    }
    void fixedPitchFamilies() {
        QFETCH(QStringList, installed);
        QFETCH(QString, chosen);
        // The installed families are passed in as a list, so the result does not depend on the
        // fonts of the machine running the test.
        QCOMPARE(PickFixedFontFamily(installed), chosen);
    }
};

// Supplies main() with the application object and runs the slots. The generated moc file is
// included after it because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(MessageDialogsTest)
#include "MessageDialogs_qtest.moc"
