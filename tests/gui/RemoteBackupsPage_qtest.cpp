// The "Meus backups" page against the fake of the vendor's service on
// 127.0.0.1: the listing newest first with its labels, an empty listing, the
// service's error and an unreachable service shown as messages with the list
// empty and the labels kept, a customer that cannot be read, and a slow
// reply that leaves the window responsive and refuses a second search
// meanwhile.
#include "app/RemoteBackupsModel.h"
#include "app/RemoteBackupsPage.h"
#include "net/RestServer.h"
#include "support/Peers.h"
#include "toolkit/AppSettings.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Resources.h"
#include "toolkit/Text.h"
#include "toolkit/UnhandledErrorHandler.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace rz;
using rz::test::TApiPeer;
using rz::test::TApiRoute;
using rz::test::TEnvOverride;

namespace {

// The tests script the fake service at this path and the page asks at it, so a reply set elsewhere
// would not reach a search. A test that searches the service sets its own route first, as the
// service object is shared by the whole run.
const char *ListingPath = "/backups/v2/files";
const std::string Cnpj = "12345678000195";
// The accent matters: the listing test expects the cloud folder to begin with "12345678000195 Jose
// Silva/", so this name shows that accents are dropped on the way to the service.
const std::string Nome = "José Silva";

// The text of every row of the page's grid, one row as its cells joined by "|".
QStringList Rows(const RemoteBackupsPage &page) {
    QStringList rows;
    // Reads the display text through the model, so the result does not depend on column widths or
    // on what the grid has scrolled into view.
    const RemoteBackupsModel *model = page.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Folder, count and used space, in this order; the expected lists in the tests follow it. Before a
// first search they read "...", "0" and "0 B".
QStringList Labels(const RemoteBackupsPage &page) {
    return {page.folderLabel()->text(), page.countLabel()->text(), page.usedSpaceLabel()->text()};
}

} // namespace

// The fake service and the environment overrides live for the whole run, while init() and
// cleanup() give each test a page of its own. Counts of requests therefore grow from test to test
// and are compared with a value taken beforehand.
class RemoteBackupsPageTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    std::unique_ptr<TApiPeer> m_api;
    // Held as objects so that the overrides last as long as the run; cleanupTestCase drops them by
    // clearing the vector.
    std::vector<std::unique_ptr<TEnvOverride>> m_env;
    std::unique_ptr<RemoteBackupsPage> m_page;
    QString m_expectedFolder;

    void env(const std::string &name, const std::string &value) {
        m_env.push_back(std::make_unique<TEnvOverride>(name, value));
    }

    // Clicks the search button and waits for the end of the search. A message
    // the search shows is read and closed; its text is returned ("" for none).
    QString search(bool expectOk) {
        // Shared between this method and the timer's lambda, which fills it while a message box is
        // open.
        auto message = std::make_shared<QString>();
        QTimer answerer;
        answerer.setInterval(20);
        // A modal message runs its own event loop inside the search, so nothing after the click
        // could close it. The timer still fires in that loop and presses OK. The cast leaves modal
        // windows of other types alone.
        connect(&answerer, &QTimer::timeout, this, [message] {
            if (auto *dialog = qobject_cast<MessageDialog *>(QApplication::activeModalWidget())) {
                *message = dialog->messageLabel()->text();
                dialog->okButton()->click();
            }
        });
        answerer.start();
        // The spy has to exist before the click, because a search that fails early may end while
        // the click is still being handled.
        QSignalSpy finished(m_page.get(), &RemoteBackupsPage::listingFinished);
        QTest::mouseClick(m_page->searchButton(), Qt::LeftButton);
        // An end that came during the click is already counted, and wait() would sit out its 20 s
        // for a second signal. Hence the count is looked at first.
        const bool ended = finished.count() == 1 || finished.wait(20000);
        answerer.stop();
        // qFail records the failure but does not leave the method. Without the return, the code
        // below would read the first signal of an empty spy.
        if (!ended) {
            QTest::qFail("the search did not end", __FILE__, __LINE__);
            return *message;
        }
        // The signal's first argument tells whether the listing was read. From here on failures
        // are only recorded, so one run can report a wrong outcome, a lingering notice and a
        // disabled button together.
        if (finished.at(0).at(0).toBool() != expectOk)
            QTest::qFail(qPrintable(QStringLiteral("unexpected outcome; message: ") + *message), __FILE__,
                         __LINE__);
        if (CurrentWaitNotice()) QTest::qFail("the wait notice stayed", __FILE__, __LINE__);
        if (!m_page->searchButton()->isEnabled())
            QTest::qFail("the button stayed disabled", __FILE__, __LINE__);
        return *message;
    }

private slots:
    void initTestCase() {
        LoadResources();
        // The settings file must be in the temporary folder before that folder becomes the
        // program's and the settings are reloaded from it.
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            m_folder.filePath(QStringLiteral("rozoruza.conf"))));
        SetProgramFolder(m_folder.path().toStdString());
        ReloadSettings();
        // Started before the overrides are set, since its port is known only once it listens and
        // has to be handed on through the environment.
        m_api = std::make_unique<TApiPeer>();
        QVERIFY2(m_api->Start(), "the fake service API did not start");
        env("ROZORUZA_APIHOST", "127.0.0.1");
        env("ROZORUZA_LISTINGPORT", std::to_string(m_api->Port()));
        env("ROZORUZA_CONNECTTIMEOUT", "10");
        env("ROZORUZA_STALLTIMEOUT", "10");
        // Built with the same customer and computer name the page works with, so the expected
        // label holds on whatever machine runs the tests.
        m_expectedFolder = QString::fromStdString(CustomerCloudFolder(Cnpj, Nome, ComputerName()));
    }
    void cleanupTestCase() {
        // Undone in the reverse order of the setup: the page, the service it talks to, the
        // environment, and the program folder last.
        m_page.reset();
        m_api->Stop();
        m_env.clear();
        SetProgramFolder("");
        ReloadSettings();
    }
    void init() {
        // The page takes a function that yields the customer, not the values. One test replaces
        // this page by another whose function throws.
        m_page = std::make_unique<RemoteBackupsPage>([] { return std::make_pair(Cnpj, Nome); });
        m_page->resize(725, 420);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanup() { m_page.reset(); }

    void startsEmptyWithTheColumns() {
        // The untouched page shows the literal "0 B", whereas after an empty listing the label is
        // compared with SizeText(0).
        QCOMPARE(Labels(*m_page), (QStringList{"...", "0", "0 B"}));
        QCOMPARE(m_page->model()->rowCount(), 0);
        QCOMPARE(m_page->searchButton()->text(), QStringLiteral("Pesquisar backups online"));
        const struct {
            const char *title;
            int width;
        } columns[] = {{"Item", 40}, {"Arquivo", 390}, {"Tamanho", 100}, {"Data", 115}};
        // The four widths add up to 40 + 390 + 100 + 115 = 645, which fits in the 725 pixels
        // init() gives the page.
        QTableView *grid = m_page->grid();
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(m_page->model()->headerData(column, Qt::Horizontal).toString(),
                     QString::fromUtf8(columns[column].title));
            QCOMPARE(grid->columnWidth(column), columns[column].width);
        }
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        for (const QString &caption : {QStringLiteral("Localização:"), QStringLiteral("Backups:"),
                                       QStringLiteral("Espaço utilizado:")}) {
            bool found = false;
            for (const QLabel *label : m_page->findChildren<QLabel *>())
                found = found || label->text() == caption;
            QVERIFY2(found, qPrintable(caption));
        }
    }

    void listsNewestFirstWithTheTotals() {
        // The reply runs from oldest to newest and the page must turn it round. C.zip, with
        // 3221225472 bytes, is beyond a signed 32-bit integer (2147483647), so a narrower size
        // anywhere on the way would spoil its row and the total of 3221228520.
        m_api->SetRoute(ListingPath,
                        TApiRoute(200,
                                  R"([{"file": "A.zip", "size": 1000, "date": "13/12/2026 22:00"},
                                                   {"file": "B.zip", "size": 2048, "date": "14/12/2026 22:00"},
                                                   {"file": "C.zip", "size": 3221225472, "date": "15/12/2026 22:00"}])",
                                  0, "kvapps:Tq7mWv2LpZc9Rb4N"));
        // The service remembers the requests of earlier tests too, so the check below is for one
        // more than this.
        const std::size_t before = m_api->Requests().size();
        QCOMPARE(search(true), QString());
        const QStringList expected{
            " 001|C.zip|" + QString::fromStdString(SizeText(3221225472)) + "|15/12/2026 22:00",
            " 002|B.zip|" + QString::fromStdString(SizeText(2048)) + "|14/12/2026 22:00",
            " 003|A.zip|" + QString::fromStdString(SizeText(1000)) + "|13/12/2026 22:00",
        };
        QCOMPARE(Rows(*m_page), expected);
        QCOMPARE(Labels(*m_page),
                 (QStringList{m_expectedFolder, "3",
                              QString::fromStdString(SizeText(1000 + 2048 + 3221225472LL))}));
        QVERIFY(m_expectedFolder.startsWith(QStringLiteral("12345678000195 Jose Silva/")));
        const auto requests = m_api->Requests();
        QCOMPARE(requests.size(), before + 1);
        // The raw query is compared, so the folder's spaces and its slash must arrive form-encoded
        // and not as they stand.
        QCOMPARE(QString::fromStdString(requests.back().query),
                 QStringLiteral("f=") + QString::fromStdString(FormEncode(m_expectedFolder.toStdString())));
        QVERIFY(requests.back().authOk);
    }

    void anEmptyListingShowsTheFolder() {
        m_api->SetRoute(ListingPath, TApiRoute(200, "[]"));
        QCOMPARE(search(true), QString());
        QCOMPARE(m_page->model()->rowCount(), 0);
        // The total is written as every size is: SizeText(0).
        QCOMPARE(Labels(*m_page), (QStringList{m_expectedFolder, "0", QString::fromStdString(SizeText(0))}));
    }

    void failuresShowTheMessageEmptyTheListAndKeepTheLabels_data() {
        QTest::addColumn<QString>("failure");
        // Text the message must contain. For the unreachable service it ends in a space, after
        // which the test expects more text: the cause.
        QTest::addColumn<QString>("message");
        QTest::newRow("the service's error") << "error"
                                             << "Pasta não encontrada no servidor!";
        QTest::newRow("an empty reply") << "empty"
                                        << "Erro ao ler os backups no servidor!";
        QTest::newRow("unreachable") << "unreachable"
                                     << "Erro ao ler os backups no servidor! ";
    }
    void failuresShowTheMessageEmptyTheListAndKeepTheLabels() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        // A listing first, so that there is something to clear and labels to keep.
        m_api->SetRoute(ListingPath,
                        TApiRoute(200, R"([{"file": "A.zip", "size": 1536, "date": "13/12/2026 22:00"}])"));
        // The returned text is not needed here, as search() records a failure by itself when the
        // outcome is not the expected one.
        search(true);
        QCOMPARE(m_page->model()->rowCount(), 1);
        const QStringList labels = Labels(*m_page);
        QCOMPARE(labels, (QStringList{m_expectedFolder, "1", QString::fromStdString(SizeText(1536))}));

        // Declared outside the branches so that the override lasts through the search below and
        // ends with this data row. The next row then finds the fake service's port again.
        std::unique_ptr<TEnvOverride> elsewhere;
        if (failure == QStringLiteral("error"))
            m_api->SetRoute(ListingPath, TApiRoute(200, R"({"error": "Pasta não encontrada no servidor!"})"));
        else if (failure == QStringLiteral("empty"))
            m_api->SetRoute(ListingPath, TApiRoute(200, "   "));
        else
            elsewhere = std::make_unique<TEnvOverride>("ROZORUZA_LISTINGPORT",
                                                       std::to_string(rz::test::UnusedPort()));
        const QString shown = search(false);
        // The dialog shows "|" as line breaks under its heading.
        QVERIFY2(shown.contains(message), qPrintable(shown));
        if (failure == QStringLiteral("unreachable"))
            QVERIFY2(shown.size() > shown.indexOf(message) + message.size(), "the cause is named");
        // The list goes from one row to none while the count label still says "1": the labels keep
        // describing the last listing that was read.
        QCOMPARE(m_page->model()->rowCount(), 0);
        QCOMPARE(Labels(*m_page), labels);
    }

    // Malformed JSON, or an element that is not an object, is no message for
    // the user: the parser's error goes to the unexpected-error handler (its
    // log and its report dialog); the list stays empty, the labels as they were.
    void aMalformedListingGoesToTheUnexpectedErrorHandler_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed JSON") << R"([{"file": "A.zip", "size": 15)"
                                        << "parse error";
        QTest::newRow("a number among the files") << R"([{"file": "A.zip", "size": 1, "date": "x"}, 7])"
                                                  << "não é um objeto";
    }
    void aMalformedListingGoesToTheUnexpectedErrorHandler() {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        UnhandledErrorHandler handler;
        QStringList reported, messages;
        // The hooks stand in for the handler's own dialogs, screenshot and machine text, so no
        // further modal window opens and what would have been shown lands in the two lists.
        handler.hooks().askToSend = [&reported](const QString &message, const QString &) {
            reported << message;
            return false;
        };
        handler.hooks().showMessage = [&messages](const QString &text) { messages << text; };
        handler.hooks().takeScreenshot = [] { return QString(); };
        handler.hooks().machineText = [] { return QString(); };
        const QStringList labels = Labels(*m_page);
        m_api->SetRoute(ListingPath, TApiRoute(200, reply.toStdString()));
        QCOMPARE(search(false), QString()); // no plain message box
        // Polled, because the report may reach the handler after listingFinished has already ended
        // search().
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
        QVERIFY2(reported[0].contains(error), qPrintable(reported[0]));
        QVERIFY(messages.isEmpty());
        QCOMPARE(m_page->model()->rowCount(), 0);
        QCOMPARE(Labels(*m_page), labels);
    }

    void aSlowReplyLeavesTheWindowResponsiveAndRefusesASecondSearch() {
        // The delay of 1.5 s is what gives the test time to look at the page in the middle of a
        // search. At 50 ms a tick it leaves room for about 30 ticks, of which 15 are demanded
        // below.
        m_api->SetRoute(
            ListingPath,
            TApiRoute(200, R"([{"file": "A.zip", "size": 10, "date": "13/12/2026 22:00"}])", 1.5));
        const std::size_t before = m_api->Requests().size();
        int ticks = 0;
        QTimer heartbeat;
        heartbeat.setInterval(50);
        connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
        heartbeat.start();
        QSignalSpy finished(m_page.get(), &RemoteBackupsPage::listingFinished);

        QTest::mouseClick(m_page->searchButton(), Qt::LeftButton);
        // Already true when the click returns, so the click has only started the search and has
        // not waited for its reply.
        QVERIFY(m_page->isSearching());
        QVERIFY(!m_page->searchButton()->isEnabled());
        QVERIFY(CurrentWaitNotice());
        QCOMPARE(CurrentWaitNotice()->text(), QStringLiteral("Lendo backups do cliente..."));
        // Called directly because the disabled button could not show this: the refusal must lie in
        // the method itself. One finish signal and one new request prove it below.
        m_page->searchOnline(); // ignored while the first search runs
        QVERIFY(finished.wait(20000));
        heartbeat.stop();

        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).toBool());
        // The reply took 1.5 s; a blocked window would have missed most of the 50 ms ticks.
        QVERIFY2(ticks >= 15, qPrintable(QString::number(ticks)));
        QCOMPARE(m_api->Requests().size(), before + 1);
        QCOMPARE(m_page->model()->rowCount(), 1);
        QVERIFY(!CurrentWaitNotice());
    }

    void aCustomerThatCannotBeReadIsReportedWithoutAskingTheService() {
        // The new page is built before the assignment destroys the one from init(). The return
        // type is spelled out because a body that only throws would otherwise be deduced as void.
        m_page = std::make_unique<RemoteBackupsPage>([]() -> std::pair<std::string, std::string> {
            throw std::runtime_error("banco de configurações fechado");
        });
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        const std::size_t before = m_api->Requests().size();
        const QString shown = search(false);
        QVERIFY2(shown.contains(QStringLiteral("Erro inesperado ao ler os backups do cliente.")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("banco de configurações fechado")), qPrintable(shown));
        // The customer is read before the service is asked, so a failure there must leave the
        // request count untouched.
        QCOMPARE(m_api->Requests().size(), before);
        QCOMPARE(Labels(*m_page), (QStringList{"...", "0", "0 B"}));
    }

    void theThousandthRowKeepsTheLastThreeDigits() {
        // Row r shows element 1000 - r and the item number r + 1 cut to its last three digits. Row
        // 98 is f902 with 099; row 999 is f1 with 000, from 1000; row 1000 is f0 and starts again
        // at 001.
        std::vector<TRemoteBackup> listing(1001);
        for (std::size_t i = 0; i < listing.size(); ++i)
            listing[i].file = "f" + std::to_string(i);
        RemoteBackupsModel model;
        model.setListing(listing);
        QCOMPARE(model.rowCount(), 1001);
        const struct {
            int row;
            const char *item;
            const char *file;
        } cases[] = {{0, " 001", "f1000"}, {98, " 099", "f902"}, {999, " 000", "f1"}, {1000, " 001", "f0"}};
        for (const auto &c : cases) {
            QCOMPARE(model.index(c.row, RemoteBackupsModel::ItemColumn).data().toString(), QString(c.item));
            QCOMPARE(model.index(c.row, RemoteBackupsModel::FileColumn).data().toString(), QString(c.file));
        }
        QCOMPARE(model.index(0, RemoteBackupsModel::SizeColumn).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(model.index(0, RemoteBackupsModel::DateColumn).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));
    }
};

QTEST_MAIN(RemoteBackupsPageTest)
#include "RemoteBackupsPage_qtest.moc"
