// The "Relatórios" page over a real configuration database: the grid's rows,
// the messages of the selected run, the two clean-ups of the context menu and
// the move to the newest run when the page is shown.
#include "WhenModal.h"
#include "app/HistoryModel.h"
#include "app/HistoryPage.h"
#include "controls/MessageView.h"
#include "settings/Dm.h"
#include "toolkit/AppSettings.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/Text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace {

// Year and month are fixed, so a test states just the day and the time.
TDateTime Moment(int day, int hour, int minute, int second) {
    return FromLocal({2026, 12, day, hour, minute, second, 0});
}

// The colour the picture of a history row shows inside its ring.
QColor OutcomeColour(const HistoryPage &page, int row) {
    // Draws the row's icon at 16 by 16 and samples the pixel in the middle column near the top. A
    // picture redrawn with nothing of its colour at (8, 2) would need another point.
    const QIcon icon = page.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(16, 16).toImage().pixelColor(8, 2);
}

// Each line of a message view: its text without indent and its look.
struct ShownLine {
    QString text;
    QColor colour;
    bool bold;
};
QList<ShownLine> ShownLines(const MessageView *view) {
    QList<ShownLine> lines;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
        // This is the format of the block itself and not of a piece of its text, so an empty line
        // has a colour and weight to compare too.
        const QTextCharFormat format = block.charFormat();
        lines.append({block.text().trimmed(), format.foreground().color(), format.font().bold()});
    }
    return lines;
}

QStringList GridTexts(const HistoryPage &page) {
    QStringList texts;
    for (int row = 0; row < page.model()->rowCount(); ++row)
        texts << page.model()->index(row, 0).data().toString();
    return texts;
}

} // namespace

// All tests share one database connection. init() empties the history before each of them, so a
// test finds no runs but its own.
class HistoryPageTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Declared after m_folder, so it would also be destroyed before the folder that holds its
    // database.
    std::unique_ptr<Tdm> m_dm;

    // A finished run written by the program at a given moment of the clock.
    std::int64_t writeRun(TDateTime at, const std::string &info, int errors, std::int64_t archive = 0) {
        // The run is dated by the program's clock, so the clock stands still at the wanted moment
        // while WriteHistory works. It is reset directly afterwards, because the replacement
        // applies to the whole process.
        SetClockForTesting([at] { return at; });
        TRunSummary run;
        // Zero errors makes the run a success in the grid; the 2 of the second run in
        // writeThreeRuns gives a red cross.
        run.Erros = errors;
        run.QtdArquivos = 2;
        run.TamanhoZip = archive;
        m_dm->WriteHistory(info, "<p>" + info + "</p>", run);
        SetClockForTesting({});
        // Takes the last row for the one just written. The tests therefore write their runs in
        // rising order of time.
        return m_dm->Logs().back().Codi;
    }
    // Three runs: success, errors, success; oldest first.
    void writeThreeRuns() {
        writeRun(Moment(10, 9, 5, 7), "Backup 1\r\n> a.txt\r\n>> BACKUP CONCLUÍDO!", 0, 1536);
        writeRun(Moment(11, 16, 30, 0), "Backup 2\r\n* Erro ao copiar b.txt", 2, 0);
        // 3221225472 bytes is 3 GiB, more than a signed 32-bit column holds. The grid must then
        // show "≥" and the size of 2147483647.
        writeRun(Moment(14, 0, 0, 59), "Backup 3", 0, 3221225472LL);
    }

private slots:
    // The order counts: the configuration is copied first, then the program folder is set and the
    // settings are reloaded from it, then the script creates the database, and last the connection
    // is opened.
    void initTestCase() {
        LoadResources();
        QVERIFY(m_folder.isValid());
        const QString folder = m_folder.path() + QLatin1Char('/');
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            folder + QStringLiteral("rozoruza.conf")));
        ::setenv("ROZORUZA_HOME", folder.toLocal8Bit().constData(), 1);
        SetProgramFolder(folder.toStdString());
        ReloadSettings();
        const QString script = QStringLiteral(RZ_SOURCE_DIR "/scripts/create-config-db.sh");
        // The single quotes keep paths with spaces in one piece. The script's output is dropped,
        // so its exit status of 0 is the sole sign of success.
        QCOMPARE(std::system(
                     ("bash '" + script + "' '" + folder + "' > /dev/null 2>&1").toLocal8Bit().constData()),
                 0);
        m_dm = std::make_unique<Tdm>();
    }
    // Qt Test runs this before each test and before each data row.
    void init() { m_dm->DeleteAllLogs(); }
    void cleanupTestCase() {
        // The connection is closed while the temporary folder still exists.
        m_dm.reset();
        ReleaseProgramIni();
    }

    void gridListsTheRunsOldestFirst() {
        writeThreeRuns();
        // The page fills its grid on construction; it is not shown in this test.
        HistoryPage page(*m_dm);
        QCOMPARE(page.model()->columnCount(), 2);
        QCOMPARE(page.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Relatórios"));
        QCOMPARE(page.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tamanho"));
        QCOMPARE(GridTexts(page),
                 (QStringList{"10/12/2026 09:05:07", "11/12/2026 16:30:00", "14/12/2026 00:00:59"}));
        // Beside each date its outcome's picture (a green tick, a red cross) and its archive's size.
        const bool success[] = {true, false, true};
        // The history keeps sizes in a 32-bit column: 2 GiB or more is said as such.
        const QString sizes[] = {QStringLiteral("1,5 KB"), QStringLiteral("0,0 B"),
                                 QString::fromUtf8("≥ ") + QString::fromStdString(SizeText(2147483647))};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(page.model()->record(row).Sucesso, success[row]);
            // The texts can be long, so a row carries just what the grid displays. The messages
            // are fetched for the selected run.
            QVERIFY2(page.model()->record(row).Info.empty(), "the grid must not hold the texts");
            QCOMPARE(page.model()->index(row, 0).data(Qt::ToolTipRole).toString(),
                     HistoryModel::OutcomeText(success[row]));
            // Red and green are compared with each other, not with an exact shade, so the picture
            // may change tone without breaking the test.
            const QColor colour = OutcomeColour(page, row);
            QVERIFY2(success[row] ? colour.green() > colour.red() : colour.red() > colour.green(),
                     qPrintable(colour.name()));
            // 1536 bytes divided by 1024 gives "1,5 KB", and the failed run without an archive
            // gives "0,0 B".
            QCOMPARE(page.model()->index(row, 1).data().toString(), sizes[row]);
            QCOMPARE(page.model()->index(row, 1).data(Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignRight | Qt::AlignVCenter));
        }
        QCOMPARE(page.grid()->columnWidth(0), HistoryModel::ColumnWidth);
        QCOMPARE(page.grid()->columnWidth(1), HistoryModel::SizeColumnWidth);
        QCOMPARE(page.grid()->accessibleName(), QStringLiteral("Relatórios"));
        QCOMPARE(page.messages()->accessibleName(), HistoryPage::MessagesName());
        QVERIFY(page.messages()->isReadOnly());
        // QFontInfo describes the font really in use, which can differ from the one requested.
        QVERIFY(QFontInfo(page.messages()->font()).fixedPitch());
        // With this policy Qt builds the context menu from the grid's own actions, so listing
        // those actions lists the menu.
        QCOMPARE(page.grid()->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList menu;
        for (QAction *action : page.grid()->actions())
            menu << action->text();
        QCOMPARE(menu, (QStringList{"Apagar todos os logs", "Apagar logs mais antigos que 30 dias"}));
    }

    void messagesFollowTheSelection() {
        writeThreeRuns();
        HistoryPage page(*m_dm);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The stored CR LF becomes a plain line feed, the last line gains one, and the "* " that
        // marks an error is dropped. The ">" marks stay.
        const QString expected[] = {"Backup 1\n> a.txt\n>> BACKUP CONCLUÍDO!\n",
                                    "Backup 2\nErro ao copiar b.txt\n", "Backup 3\n"};
        // Jumps about instead of stepping down, and ends on row 1 so that Up and then Down below
        // have somewhere to go: row 0, then row 1 again.
        for (int row : {0, 2, 1}) {
            page.grid()->selectRow(row);
            QCOMPARE(page.currentRow(), row);
            QCOMPARE(page.shownText(), expected[row]);
        }
        // Up and down as the user moves through the grid.
        page.grid()->setFocus();
        QTest::keyClick(page.grid(), Qt::Key_Up);
        QCOMPARE(page.shownText(), expected[0]);
        QTest::keyClick(page.grid(), Qt::Key_Down);
        QCOMPARE(page.shownText(), expected[1]);
    }

    // The messages of a run look as the live message view showed them: the
    // desktop program's record and the command line's alike.
    void messagesHaveTheLooksOfTheLiveView() {
        const QColor black(0, 0, 0), navy(0, 0, 128), red(255, 0, 0);
        // First form of record: plain line feeds, headings stored with ">>" and errors with one
        // "*".
        writeRun(Moment(10, 9, 0, 0),
                 "[RO-Zoruza, v2.1.5]\n>> COPIANDO ARQUIVOS\n\n> a.txt\n*Erro ao copiar b.txt\nCopiado.\n",
                 1);
        // Second form: CR LF, headings stored with "/" and errors with "**".
        writeRun(Moment(10, 10, 0, 0), "/COPIANDO ARQUIVOS\r\n**Erro ao compactar!\r\nCopiado.\r\n", 1);
        HistoryPage page(*m_dm);
        page.show();
        struct Expected {
            const char *text;
            QColor colour;
            bool bold;
        };
        // In the first record the empty line is part of the stored text. In the second it comes
        // from the "/" heading, which is shown as ">> COPIANDO ARQUIVOS" followed by an empty
        // line, so three stored lines become four. Either way the empty line has the heading's
        // look.
        const QList<QList<Expected>> records = {
            {{"[RO-Zoruza, v2.1.5]", navy, true},
             {">> COPIANDO ARQUIVOS", navy, true},
             {"", navy, true},
             {"> a.txt", black, true},
             {"Erro ao copiar b.txt", red, true},
             {"Copiado.", black, false}},
            {{">> COPIANDO ARQUIVOS", navy, true},
             {"", navy, true},
             {"Erro ao compactar!", red, true},
             {"Copiado.", black, false}},
        };
        for (int row = 0; row < 2; ++row) {
            page.grid()->selectRow(row);
            const QList<ShownLine> shown = ShownLines(page.messages());
            // The counts must agree before the loop below may index the expected lines.
            QCOMPARE(shown.size(), records[row].size());
            for (int i = 0; i < shown.size(); ++i) {
                QCOMPARE(shown[i].text, QString::fromUtf8(records[row][i].text));
                QCOMPARE(shown[i].colour, records[row][i].colour);
                QCOMPARE(shown[i].bold, records[row][i].bold);
            }
        }
    }

    // "Copiar" puts the shown run's messages on the clipboard; "Salvar
    // como…" offers a file named after the run and writes them into it.
    void theShownReportIsCopiedAndSaved() {
        writeThreeRuns();
        HistoryPage page(*m_dm);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(page.copyButton()->text(), QStringLiteral("Copiar"));
        QCOMPARE(page.saveAsButton()->text(), QStringLiteral("Salvar como…"));
        page.grid()->selectRow(1);
        // Emptied first, so that text left from earlier cannot pass for a copy.
        QApplication::clipboard()->clear();
        QTest::mouseClick(page.copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Backup 2\nErro ao copiar b.txt\n"));

        QTemporaryDir target;
        const QString file = target.path() + QStringLiteral("/relatório.txt");
        QString offered;
        // The click on "Salvar como…" does not return until its dialog is closed, so the handler
        // is registered beforehand.
        WhenModal([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            // The proposed name is read before selectFile() overwrites it.
            offered = name->text();
            dialog->selectFile(file);
            // accept() is protected in QFileDialog and is therefore invoked by name.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QTest::mouseClick(page.saveAsButton(), Qt::LeftButton);
        // The run of 11/12/2026 16:30:00 gives "11-12-2026 16-30": the slashes, which no file name
        // can hold, and the colon become dashes, and the seconds are left out.
        QCOMPARE(offered, QStringLiteral("Backup 11-12-2026 16-30.txt"));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file is UTF-8 and holds the same text as the clipboard, with plain line feeds.
        QCOMPARE(QString::fromUtf8(saved.readAll()), QStringLiteral("Backup 2\nErro ao copiar b.txt\n"));

        // A file that cannot be written is said, and nothing is claimed.
        QString shown;
        WhenModal([&](QWidget *widget) {
            shown = static_cast<MessageDialog *>(widget)->messageLabel()->text();
            static_cast<QDialog *>(widget)->done(0);
        });
        // The parent of x.txt is the regular file saved above, so opening it fails whatever the
        // user's rights. The result must be false as well as the message shown.
        QVERIFY(!page.saveShownTo(file + QStringLiteral("/x.txt"))); // below a file
        QVERIFY2(shown.contains(QStringLiteral("Não foi possível salvar o relatório")), qPrintable(shown));

        // Nothing to copy or save without a run.
        m_dm->DeleteAllLogs();
        // The records were deleted directly through m_dm, so the page has to be told to read them
        // again.
        page.refresh();
        QVERIFY(!page.copyButton()->isEnabled());
        QVERIFY(!page.saveAsButton()->isEnabled());
    }

    void showingThePageMovesToTheLastRecord() {
        writeThreeRuns();
        HistoryPage page(*m_dm);
        // Before the page is shown the rows are there but none is selected, and no messages are
        // displayed.
        QCOMPARE(page.currentRow(), -1);
        QVERIFY(page.shownText().isEmpty());
        page.show();
        // Checked without waiting: the move to the newest run happens as part of show().
        QCOMPARE(page.currentRow(), 2);
        QCOMPARE(page.shownText(), QStringLiteral("Backup 3\n"));

        // A run finishes while an older record is selected: refresh keeps it.
        page.grid()->selectRow(0);
        page.hide();
        // Added while the page is hidden. Refreshing must not move the selection from row 0;
        // showing the page again must, to the new row 3.
        writeRun(Moment(15, 9, 0, 0), "Backup 4", 1);
        page.refresh();
        QCOMPARE(page.model()->rowCount(), 4);
        QCOMPARE(page.currentRow(), 0);
        QVERIFY(page.shownText().startsWith("Backup 1"));
        page.show();
        QCOMPARE(page.currentRow(), 3);
        QCOMPARE(page.shownText(), QStringLiteral("Backup 4\n"));
    }

    void deleteAllAsksFirst_data() {
        QTest::addColumn<bool>("answerYes");
        QTest::newRow("Sim deletes every record") << true;
        QTest::newRow("Não keeps them") << false;
    }
    // Runs once for each answer. Both share the same question and differ in what must be left: no
    // records after "Sim", all three after "Não".
    void deleteAllAsksFirst() {
        QFETCH(bool, answerYes);
        writeThreeRuns();
        HistoryPage page(*m_dm);
        page.show();
        QSignalSpy deleted(&page, &HistoryPage::historyDeleted);
        bool asked = false;
        WhenModal([&asked, answerYes](QWidget *widget) {
            auto *dialog = qobject_cast<MessageDialog *>(widget);
            QVERIFY(dialog);
            asked = true;
            QCOMPARE(dialog->kind(), MessageDialog::Question);
            // The wanted text is passed through DisplayText, as the dialog does not show the "|"
            // form literally.
            QCOMPARE(
                dialog->messageLabel()->text(),
                MessageDialog::DisplayText(MessageDialog::Question, "ATENÇÃO!|Apagar todos os relatórios?"));
            // The focus starts on "Não", so a careless Enter keeps the history.
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog->noButton()));
            QTest::mouseClick(answerYes ? dialog->yesButton() : dialog->noButton(), Qt::LeftButton);
        });
        // Does not return until the question has been answered by the handler above.
        page.deleteAllAction()->trigger();
        QVERIFY(asked);
        const int left = answerYes ? 0 : 3;
        QCOMPARE(page.model()->rowCount(), left);
        QCOMPARE(int(m_dm->Logs().size()), left);
        QCOMPARE(deleted.count(), answerYes ? 1 : 0);
        // The newest row is selected, 3 - 1 = 2. With nothing left this gives 0 - 1 = -1, which is
        // also the value for no selection.
        QCOMPARE(page.currentRow(), left - 1);
        QCOMPARE(page.shownText(), answerYes ? QString() : QStringLiteral("Backup 3\n"));
        // What was deleted was committed: a second connection sees the same.
        m_dm.reset();
        m_dm = std::make_unique<Tdm>();
        QCOMPARE(int(m_dm->Logs().size()), left);
    }

    // The selected record is among the old ones: the newest left is selected.
    void deleteOlderKeepsTheLast30DaysWithoutAsking() {
        const std::int64_t old1 = writeRun(Moment(1, 8, 0, 0), "antigo 1", 0);
        const std::int64_t recent = writeRun(Moment(2, 8, 0, 0), "recente", 0);
        const std::int64_t old2 = writeRun(Moment(3, 8, 0, 0), "antigo 2", 1);
        // The clean-up measures age from today, not from the December dates written above. The
        // records are therefore dated again relative to the database's own clock: 31 days back
        // lies outside the limit and 29 days back inside it.
        for (std::int64_t codi : {old1, old2})
            m_dm->cnn.Execute("update logs set data = dateadd(-31 day to current_timestamp) where codi = ?",
                              {codi});
        m_dm->cnn.Execute("update logs set data = dateadd(-29 day to current_timestamp) where codi = ?",
                          {recent});
        // Committed now, so that the rollback at the end could undo nothing but the page's own
        // deletion.
        m_dm->Commit();
        HistoryPage page(*m_dm);
        page.show();
        // Looked up by its code, since the new dates can put the rows in another order than they
        // were written.
        const int oldRow = *page.model()->rowOf(old1);
        page.grid()->selectRow(oldRow);
        QCOMPARE(page.shownText(), QStringLiteral("antigo 1\n"));
        QSignalSpy deleted(&page, &HistoryPage::historyDeleted);
        bool asked = false;
        QTimer guard; // a question here would block the test: note it and close it
        // A modal question would run its own event loop inside trigger(), where this timer still
        // fires. Rejecting it there lets the test go on and fail on the flag instead of hanging.
        connect(&guard, &QTimer::timeout, [&asked] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                asked = true;
                dialog->reject();
            }
        });
        guard.start(50);
        page.deleteOlderAction()->trigger();
        guard.stop();
        QVERIFY(!asked);
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(page.model()->rowCount(), 1);
        // The surviving record is identified by its code, so keeping the wrong one would be
        // noticed.
        QCOMPARE(page.model()->record(0).Codi, recent);
        QCOMPARE(page.currentRow(), 0);
        QCOMPARE(page.shownText(), QStringLiteral("recente\n"));
        // Had the deletion been left uncommitted, the rollback would bring the two old records
        // back and the count would be 3.
        m_dm->Rollback(); // nothing was left uncommitted
        QCOMPARE(int(m_dm->Logs().size()), 1);
    }

    void longHistoryLoadsWithoutTheTexts() {
        const int count = 3000;
        // One block run inside the server instead of 3000 separate inserts. Its limit must be kept
        // equal to count. Each record gets two texts of about 4000 characters, some 24 MB in all,
        // so a model that loaded them would be costly.
        m_dm->cnn.Execute("execute block as declare i int = 0; begin "
                          "while (i < 3000) do begin "
                          "insert into logs (codi, data, info, html) values (1000000 + :i, "
                          "dateadd(:i minute to timestamp '2026-01-01 00:00:00'), "
                          "'Backup ' || :i || ' ' || lpad('', 4000, '.'), lpad('', 4000, '<')); "
                          "i = i + 1; end end");
        m_dm->Commit();
        HistoryPage page(*m_dm);
        QCOMPARE(page.model()->rowCount(), count);
        for (int row = 0; row < count; ++row) {
            const TLogRow &record = page.model()->record(row);
            // Tested with a plain condition, so the message with the row number is built just when
            // a row fails.
            if (!record.Info.empty() || !record.Html.empty())
                QFAIL(qPrintable(QStringLiteral("row %1 holds its texts").arg(row)));
        }
        QCOMPARE(page.model()->index(0, 0).data().toString(), QStringLiteral("01/01/2026 00:00:00"));
        // Records lie one minute apart, so the last is 2999 minutes after midnight of 1 January.
        // That is 2 days (2880 minutes) and 119 minutes, hence 3 January at 01:59.
        QCOMPARE(page.model()->index(count - 1, 0).data().toString(), QStringLiteral("03/01/2026 01:59:00"));
        page.show();
        QCOMPARE(page.currentRow(), count - 1);
        // Showing the page selects the last run, and its text is there although the rows hold
        // none: it was fetched for that one record.
        QVERIFY(page.shownText().startsWith("Backup 2999 ...."));
    }
};

// As the class is defined in this .cpp file, its generated .moc has to follow it.
QTEST_MAIN(HistoryPageTest)
#include "HistoryPage_qtest.moc"
