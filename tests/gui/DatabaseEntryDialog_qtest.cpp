// The database entry dialog: its save rules, cancelling, and the connection
// test against a real Firebird server on 127.0.0.1 (also one that never
// answers), run on a worker thread while the dialog keeps working.
#include "WhenModal.h"
#include "app/DatabaseEntryDialog.h"
#include "settings/KVIConnection.h"
#include "toolkit/AppSettings.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace rz;

namespace {

// Drives the database entry dialog through its own widgets and checks the row it yields, the
// messages it shows and where the focus lands. initTestCase starts a Firebird server on a free
// port and creates one database; the connection tests share that port and path. They fill the
// fields, click the test button through runTest and compare the texts a polling helper collected.
// Calls that block in a modal loop, such as EditDatabase, need their callback registered
// beforehand, since the test method gets no turn until the dialog closes.
const QString ServerPassword = QStringLiteral("Srv-Dialogo-47");

// Listening on port 0 lets the system choose a free port. The probe closes on return, so the
// number can go to a server or stand for a port where nobody listens.
int FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs a command with its input on stdin (passwords never on a command line).
bool Run(const QString &program, const QStringList &args, const QByteArray &input, QByteArray *output) {
    QProcess process;
    // Error output joins the normal output, so a failed check can print both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // On this early return the caller's output buffer keeps whatever it held before.
    if (!process.waitForStarted(10000)) return false;
    process.write(input);
    // Closing the channel sends end of input; a program that reads commands from stdin, such as
    // isql, would otherwise keep waiting for more until the 60 seconds run out.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(60000);
    // Read even after a time-out, so that the failure message shows how far the program got.
    if (output) *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Records the text of every message dialog that opens and closes it, until stopped.
class MessageCatcher : public QObject {
public:
    // Polls every 20 ms. This works while a message blocks its caller, because the message's own
    // event loop still delivers timer events. Modal widgets of other types are left alone.
    MessageCatcher() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *message = qobject_cast<MessageDialog *>(QApplication::activeModalWidget());
            if (!message) return;
            // The text is copied before done(), since the message may be destroyed once its loop
            // ends.
            texts << message->messageLabel()->text();
            message->done(0);
        });
        m_timer.start(20);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

// Whether the combo box holds the dialog's focus (its own or its line edit's).
bool Focused(QWidget *dialog, QComboBox *box) {
    // An editable box can hand the focus to its inner line edit, so either one counts.
    // QWidget::focusWidget tells the focus within the window, even while that window is not
    // active.
    return dialog->focusWidget() == box || dialog->focusWidget() == box->lineEdit();
}

// Expected texts go through the same conversion as the label's, so comparisons don't depend on how
// the "|" marks are shown.
QString Shown(MessageDialog::Kind kind, const QString &text) {
    return MessageDialog::DisplayText(kind, text);
}

} // namespace

class DatabaseEntryDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    QString m_serverBase;
    int m_port = 0;
    // Stays empty if the server did not start, which tells cleanupTestCase that there is nothing
    // to stop.
    QString m_serverPid;
    QString m_database;

    // Sets the edit text instead of choosing an item, so a value outside the presets, such as the
    // random port, can be used.
    void fill(DatabaseEntryDialog &dialog, const QString &server, const QString &port,
              const QString &database, bool firebird3) {
        dialog.serverField()->setEditText(server);
        dialog.portField()->setEditText(port);
        dialog.databaseField()->setEditText(database);
        dialog.firebird3Box()->setChecked(firebird3);
    }

    // Clicks "Testar" and waits (bounded) for the result; the texts shown.
    QStringList runTest(DatabaseEntryDialog &dialog, int waitMs = 30000) {
        // Both the catcher and the spy exist before the click, so neither the message nor the
        // signal can come too early for them.
        MessageCatcher catcher;
        QSignalSpy finished(&dialog, &DatabaseEntryDialog::connectionTestFinished);
        QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
        // The time-out returns one fixed text, so a caller's size check passes and the text
        // comparison then fails with a readable reason.
        if (!finished.wait(waitMs)) return {QStringLiteral("(o teste não terminou)")};
        // The message may open after the finished signal, so up to 250 x 20 ms = 5 seconds are
        // allowed for it.
        for (int i = 0; i < 250 && catcher.texts.isEmpty(); ++i)
            QTest::qWait(20);
        return catcher.texts;
    }

private slots:
    void initTestCase() {
        static QTemporaryDir lock;
        ::setenv("FIREBIRD_LOCK", lock.path().toUtf8().constData(), 1);
        SetProgramFolder(m_folder.path().toStdString());
        ::setenv("ROZORUZA_FIREBIRDPASSWORD", ServerPassword.toUtf8().constData(), 1);
        ReloadSettings();

        m_serverBase = m_folder.path() + "/servidor";
        // A port found free may be taken by another test's server before this
        // one binds it: then another port.
        QByteArray out;
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            m_port = FreePort();
            started = Run(QStringLiteral("bash"),
                          {QStringLiteral(RZ_SOURCE_DIR "/tests/servers/firebird-server.sh"),
                           QStringLiteral("start"), m_serverBase, QString::number(m_port), ServerPassword},
                          {}, &out);
            if (!started && !out.contains("is held by another process")) break;
        }
        QVERIFY2(started, out.constData());
        m_serverPid = QString::fromUtf8(out).trimmed();
        m_database = m_serverBase + "/LOJA.FDB";
        const QByteArray create = "CREATE DATABASE 'localhost/" + QByteArray::number(m_port) + ":" +
                                  m_database.toUtf8() + "' USER 'SYSDBA' PASSWORD '" +
                                  ServerPassword.toUtf8() + "' DEFAULT CHARACTER SET WIN1252; COMMIT;";
        QVERIFY2(Run(QStringLiteral("isql-fb"), {QStringLiteral("-q")}, create, &out), out.constData());
    }

    void cleanupTestCase() {
        // Qt calls this method even when initTestCase has failed, hence the check for a server to
        // stop.
        if (!m_serverPid.isEmpty())
            Run(QStringLiteral("bash"),
                {QStringLiteral(RZ_SOURCE_DIR "/tests/servers/firebird-server.sh"), QStringLiteral("stop"),
                 m_serverPid},
                {}, nullptr);
        ::unsetenv("ROZORUZA_FIREBIRDPASSWORD");
    }

    void fieldsShowTheRowAndTheSortedPresets() {
        TBancoRow row;
        row.Codi = 7;
        row.Servidor = "servidor";
        row.Porta = 3030;
        row.Banco = "/dados/LOJA.FDB";
        row.Firebird3 = true;
        row.Ativo = false;
        DatabaseEntryDialog dialog(row);
        QCOMPARE(dialog.serverField()->currentText(), QStringLiteral("servidor"));
        QCOMPARE(dialog.portField()->currentText(), QStringLiteral("3030"));
        QCOMPARE(dialog.databaseField()->currentText(), QStringLiteral("/dados/LOJA.FDB"));
        QVERIFY(dialog.firebird3Box()->isChecked());
        QVERIFY(!dialog.activeBox()->isChecked());
        QStringList servers;
        for (int i = 0; i < dialog.serverField()->count(); ++i)
            servers << dialog.serverField()->itemText(i);
        QVERIFY(servers.contains(QString::fromStdString(ComputerName())));
        QVERIFY(servers.contains(QStringLiteral("127.0.0.1")) &&
                servers.contains(QStringLiteral("servidor")));
        // Sorting a copy and comparing it with the original proves that the box was already in
        // order, ignoring case.
        QStringList sorted = servers;
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(servers, sorted);
        QCOMPARE(dialog.portField()->itemText(2), QStringLiteral("3050"));
        // Letters cannot go into the port.
        dialog.portField()->setEditText({});
        // Sent as key presses, because text set by code is not filtered by a line edit's
        // validator. From "30a5x0" the digits 3050 remain.
        QTest::keyClicks(dialog.portField()->lineEdit(), QStringLiteral("30a5x0"));
        QCOMPARE(dialog.portField()->currentText(), QStringLiteral("3050"));
        for (QWidget *control : dialog.findChildren<QWidget *>())
            if (qobject_cast<QPushButton *>(control) || qobject_cast<QCheckBox *>(control) ||
                qobject_cast<QComboBox *>(control))
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }

    // A blank database is refused with its message and the focus there;
    // server and port may stay blank.
    void savingNeedsADatabaseOnly() {
        TBancoRow row;
        row.Codi = 3;
        row.Banco = "/velho/ERP.FDB";
        // EditDatabase changes its argument in place, so the result is read from this copy.
        TBancoRow edited = row;
        QString refusal;
        bool openAfterRefusal = false;
        // Registered before EditDatabase is called, since that call returns only when the dialog
        // closes. The results are kept in outer variables and checked afterwards.
        test::WhenModal([&](QWidget *widget) {
            auto *dialog = qobject_cast<DatabaseEntryDialog *>(widget);
            QVERIFY(dialog);
            QVERIFY(Focused(dialog, dialog->serverField()));
            dialog->serverField()->setEditText({});
            dialog->portField()->setEditText({});
            // Spaces alone must count as blank, not just an empty field.
            dialog->databaseField()->setEditText(QStringLiteral("   "));
            // The click on the save button blocks in the refusal message, so the callback that
            // closes the message has to be in place before it.
            test::WhenModal([&](QWidget *message) {
                refusal = static_cast<MessageDialog *>(message)->messageLabel()->text();
                static_cast<QDialog *>(message)->done(0);
            });
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
            openAfterRefusal = dialog->isVisible();
            // Retried, because the focus may move only after pending events have been handled.
            QTRY_VERIFY(Focused(dialog, dialog->databaseField()));
            dialog->databaseField()->setEditText(QStringLiteral("/novo/ERP.FDB"));
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        });
        QVERIFY(EditDatabase(edited, nullptr));
        QCOMPARE(refusal, Shown(MessageDialog::Error, QStringLiteral("Banco de dados inválido!")));
        QVERIFY(openAfterRefusal);
        QCOMPARE(edited.Codi, 3);
        QCOMPARE(edited.Servidor, std::string());
        // A blank port is stored as 0, while Codi passes through unchanged.
        QCOMPARE(edited.Porta, 0);
        QCOMPARE(edited.Banco, std::string("/novo/ERP.FDB"));
    }

    void everyOtherWayOutCancels_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("close box") << "close";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Cancelar") << "cancel";
    }
    void everyOtherWayOutCancels() {
        QFETCH(QString, way);
        TBancoRow row;
        row.Banco = "/dados/A.FDB";
        TBancoRow edited = row;
        test::WhenModal([&](QWidget *widget) {
            auto *dialog = static_cast<DatabaseEntryDialog *>(widget);
            // The edit is made first, so an unchanged row afterwards shows that leaving this way
            // discards it.
            dialog->databaseField()->setEditText(QStringLiteral("/dados/B.FDB"));
            if (way == "close")
                dialog->close();
            else if (way == "esc")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        });
        QVERIFY(!EditDatabase(edited, nullptr));
        QCOMPARE(edited.Banco, std::string("/dados/A.FDB"));
    }

    void enterMovesLikeTab() {
        DatabaseEntryDialog dialog(TBancoRow{});
        dialog.show();
        // QApplication::focusWidget, used below, is null unless one of the program's windows is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_VERIFY(Focused(&dialog, dialog.serverField()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(dialog.portField()->lineEdit()->hasFocus());
        // Return must not press a default button, which would close the dialog or open a message.
        QVERIFY(dialog.isVisible());
    }

    // The search button's file dialog: database filters, its choice put into "Banco de dados".
    void theSearchButtonFillsTheDatabase() {
        const QString file = m_folder.path() + "/ESTOQUE.FDB";
        // An empty file is enough, as the file dialog just needs an existing name. The temporary
        // QFile closes it at the end of the statement.
        QFile(file).open(QIODevice::WriteOnly);
        DatabaseEntryDialog dialog(TBancoRow{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QStringList filters;
        QString suffix;
        test::WhenModal([&](QWidget *widget) {
            auto *files = qobject_cast<QFileDialog *>(widget);
            QVERIFY(files);
            filters = files->nameFilters();
            suffix = files->defaultSuffix();
            files->setDirectory(m_folder.path());
            // This is the object name inside Qt's own file dialog; a native system dialog would
            // have no such child.
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QStringLiteral("ESTOQUE.FDB"));
            // Called by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(files, "accept");
            QVERIFY(!files->isVisible());
        });
        // Returns after the callback has closed the file dialog, so the filters and the suffix are
        // filled in by the next lines.
        QTest::mouseClick(dialog.searchButton(), Qt::LeftButton);
        QCOMPARE(dialog.databaseField()->currentText(), file);
        QTRY_VERIFY(Focused(&dialog, dialog.databaseField()));
        QCOMPARE(suffix, QStringLiteral("fdb"));
        QCOMPARE(filters.size(), 4);
        QVERIFY(filters[0].startsWith(QStringLiteral("Bancos de dados (*.fdb *.FDB *.gdb *.GDB")));
        QCOMPARE(filters[1], QStringLiteral("Bancos de dados Interbase (*.gdb *.GDB)"));
        QCOMPARE(filters[2], QStringLiteral("Bancos de dados Firebird (*.fdb *.FDB)"));
    }

    // The tick chooses the client: a 3.0 server that accepts only its own
    // authentication is reached with it and refuses the 2.5 client's.
    void theTestReachesTheRealServer_data() {
        QTest::addColumn<bool>("firebird3");
        QTest::addColumn<bool>("connects");
        QTest::newRow("Firebird 3.0 client") << true << true;
        QTest::newRow("Firebird 2.5 client") << false << false;
    }
    void theTestReachesTheRealServer() {
        QFETCH(bool, firebird3);
        QFETCH(bool, connects);
        TBancoRow row;
        // Differs from the path filled in below, so the test can reach the server only by using
        // the fields, not the initial row.
        row.Banco = "/nada/X.FDB";
        DatabaseEntryDialog dialog(row);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        fill(dialog, QStringLiteral("127.0.0.1"), QString::number(m_port), m_database, firebird3);
        const TBancoRow before = dialog.row();
        const QStringList texts = runTest(dialog);
        QCOMPARE(texts.size(), 1);
        const QString target = QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(m_database);
        if (connects) {
            QCOMPARE(texts[0], Shown(MessageDialog::Information, QStringLiteral("Conexão OK!")));
            QTRY_COMPARE(dialog.focusWidget(), dialog.saveButton());
        } else {
            const QString heading =
                Shown(MessageDialog::Error, QStringLiteral("ATENÇÃO!|Erro ao conectar ao "
                                                           "banco de dados:|") +
                                                target + QStringLiteral("||Mensagem original:|"));
            QVERIFY2(texts[0].startsWith(heading), qPrintable(texts[0]));
            // More than five characters after the heading show that the client library's own
            // message was appended.
            QVERIFY2(texts[0].size() > heading.size() + 5, qPrintable(texts[0]));
            QTRY_VERIFY(Focused(&dialog, dialog.serverField()));
        }
        QVERIFY(CurrentWaitNotice() == nullptr);
        QVERIFY(dialog.isVisible());
        // The test never changes the row.
        QCOMPARE(dialog.row().Banco, before.Banco);
        QCOMPARE(dialog.row().Firebird3, firebird3);
    }

    void aFailureNamesTheTarget_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("target");
        const QString missing = m_serverBase + "/NAO-EXISTE.FDB";
        QTest::newRow("missing database") << "127.0.0.1" << QString::number(m_port)
                                          << QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(missing);
        QTest::newRow("port 0: no port part") << "127.0.0.1"
                                              << "0"
                                              << "127.0.0.1:" + missing;
        QTest::newRow("blank port") << "127.0.0.1"
                                    << ""
                                    << "127.0.0.1:" + missing;
        const int nobody = FreePort();
        QTest::newRow("nobody listening") << "127.0.0.1" << QString::number(nobody)
                                          << QStringLiteral("127.0.0.1/%1:%2").arg(nobody).arg(missing);
        // Without a server the target is the bare path, even though port 3050 is filled in.
        QTest::newRow("local file") << ""
                                    << "3050" << m_folder.path() + "/NAO-EXISTE.FDB";
    }
    void aFailureNamesTheTarget() {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, target);
        // Must build the same path as the _data method, which puts the local file in the test
        // folder and the others in the server's.
        const QString missing =
            server.isEmpty() ? m_folder.path() + "/NAO-EXISTE.FDB" : m_serverBase + "/NAO-EXISTE.FDB";
        DatabaseEntryDialog dialog(TBancoRow{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        fill(dialog, server, port, missing, true);
        const QStringList texts = runTest(dialog);
        QCOMPARE(texts.size(), 1);
        const QString heading =
            Shown(MessageDialog::Error, QStringLiteral("ATENÇÃO!|Erro ao conectar ao banco de dados:|") +
                                            target + QStringLiteral("||Mensagem original:|"));
        QVERIFY2(texts[0].startsWith(heading), qPrintable(texts[0] + "\n---\n" + heading));
        QTRY_VERIFY(Focused(&dialog, dialog.serverField()));
    }

    // A server that accepts the connection and never says a word: the test
    // ends after the connect time-out, and the dialog's loop runs meanwhile.
    void aSilentServerEndsWithinTheTimeOut() {
        ::setenv("ROZORUZA_CONNECTTIMEOUT", "2", 1);
        // The system completes the TCP handshake for a listening socket, so the client connects
        // but gets no reply.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        DatabaseEntryDialog dialog(TBancoRow{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        fill(dialog, QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()),
             QStringLiteral("/x/Y.FDB"), true);
        // Counts timer events on the GUI thread. With 50 ms between them, a 2 second wait gives
        // about 40; a blocked thread would give almost none, so at least 20 are required.
        int ticks = 0;
        bool noticeShown = false;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            if (CurrentWaitNotice() &&
                CurrentWaitNotice()->text() == QStringLiteral("Testando conexão com o banco de dados..."))
                noticeShown = true;
        });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        const QStringList texts = runTest(dialog, 20000);
        const qint64 elapsed = clock.elapsed();
        ::unsetenv("ROZORUZA_CONNECTTIMEOUT");
        // The time-out variable is already cleared here, because a failing check leaves the method
        // and would pass the short limit on to later tests.
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].startsWith(
                     Shown(MessageDialog::Error,
                           QStringLiteral("ATENÇÃO!|Erro ao conectar ao banco de dados:|127.0.0.1/%1:"
                                          "/x/Y.FDB||Mensagem original:|")
                               .arg(silent.serverPort()))),
                 qPrintable(texts[0]));
        // The lower bound shows that the 2 second limit was really waited for, the upper one that
        // no longer default took its place.
        QVERIFY2(elapsed >= 1500 && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(noticeShown);
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        QVERIFY(CurrentWaitNotice() == nullptr);
    }

    // Closing the dialog while a test runs drops its result; nothing reaches the closed dialog.
    void closingDuringATestDropsItsResult() {
        ::setenv("ROZORUZA_CONNECTTIMEOUT", "1", 1);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // Declared outside the block so that it outlives the dialog and catches a message that
        // comes late.
        MessageCatcher catcher;
        {
            DatabaseEntryDialog dialog(TBancoRow{});
            dialog.show();
            fill(dialog, QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()),
                 QStringLiteral("/x/Y.FDB"), true);
            // Called directly and returns while the test is still running, which the next check
            // relies on.
            dialog.testConnection();
            QVERIFY(dialog.testRunning());
            dialog.reject();
            QVERIFY(CurrentWaitNotice() == nullptr);
        }
        // Longer than the 1 second time-out, so the abandoned attempt has time to end and show a
        // message if it were going to.
        QTest::qWait(2500);
        ::unsetenv("ROZORUZA_CONNECTTIMEOUT");
        QVERIFY2(catcher.texts.isEmpty(), qPrintable(catcher.texts.join(" / ")));
    }
};

QTEST_MAIN(DatabaseEntryDialogTest)
#include "DatabaseEntryDialog_qtest.moc"
