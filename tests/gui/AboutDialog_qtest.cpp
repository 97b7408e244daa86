// The about box: its texts (version, description, the machine's three lines,
// the customer's number), the addresses its pictures open, its placement
// over the main window or the screen, and OK and Esc closing it.
#include "WhenModal.h"
#include "app/AboutDialog.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/SystemInfo.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/Version.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

using namespace rz;
using rz::test::WhenModal;

namespace {

// Asks isVisibleTo rather than isVisible, so a label counts as shown even while the window itself
// has never been shown; labels hidden on purpose are left out.
QStringList LabelTexts(const QWidget &window) {
    QStringList texts;
    for (const QLabel *label : window.findChildren<QLabel *>())
        if (label->isVisibleTo(&window)) texts << label->text();
    return texts;
}

// Differs from QRect::center(), which works from the inclusive right edge: for x 40 and width 900
// this gives 490, center() gives 489.
QPoint Centre(const QRect &rect) {
    return rect.topLeft() + QPoint(rect.width() / 2, rect.height() / 2);
}

} // namespace

// QtTest runs the private slots as tests, in the order declared. openUrl sits among the public
// slots so that it is callable by name without being run as a test.
class AboutDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Addresses in the order they were opened, shared by all tests, so a test must clear it before
    // it clicks.
    QList<QUrl> m_opened;

public slots:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase() {
        LoadResources();
        // The copy comes before the folder switch and the reload, so that the settings file is
        // already in place when they run.
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            m_folder.filePath(QStringLiteral("rozoruza.conf"))));
        SetProgramFolder(m_folder.path().toStdString());
        ReloadSettings();
        // Qt finds the slot by its name at run time, so renaming openUrl or changing its parameter
        // breaks this without a compile error. Both schemes are caught because the site's address
        // is only known to begin with "http".
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }
    void cleanupTestCase() {
        // The handlers point to this object and must not outlive it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        SetProgramFolder("");
        ReloadSettings();
    }

    void showsTheProgramTheMachineAndTheCustomer() {
        AboutDialog about(QStringLiteral("12345678000195"));
        QCOMPARE(about.windowTitle(), QStringLiteral("Sobre o sistema"));
        QVERIFY(about.isModal());
        const QStringList texts = LabelTexts(about);
        QVERIFY(texts.contains(QStringLiteral("RO-Zoruza")));
        QVERIFY(texts.contains(QStringLiteral("Sistema para Gerenciamento de Backups")));
        const QString version = QString::fromStdString(ExeVersionText(true));
        // Without this, an empty version on both sides would pass the comparison below.
        QVERIFY(!version.isEmpty());
        QCOMPARE(about.versionLabel()->text(), QStringLiteral("Versão ") + version);
        // The constructor got bare digits; the dialog groups them 2-3-3-4-2.
        QVERIFY(texts.contains(QStringLiteral("CNPJ: 12.345.678/0001-95")));

        const QRegularExpression notice(QStringLiteral("© \\d{4} "));
        // Exactly one label may match; a failure prints every visible text, one per line.
        QVERIFY2(texts.filter(notice).size() == 1, qPrintable(texts.join(QLatin1Char('\n'))));

        const QList<QLabel *> lines = about.systemLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0]->text(), QString::fromStdString(WindowsDescription()));
        QCOMPARE(lines[1]->text(), QString::fromStdString(OperatingSystemText()));
        QCOMPARE(lines[2]->text(),
                 QStringLiteral("Memória total: ") + QString::fromStdString(TotalMemoryText()));
        // On this machine every line has a value.
        QVERIFY(!lines[0]->text().trimmed().isEmpty());
        QVERIFY(lines[1]->text().startsWith(QStringLiteral("Sistema operacional de ")));
        QVERIFY(lines[2]->text().size() > QStringLiteral("Memória total: ").size());

        // Picture buttons carry names for screen readers.
        QVERIFY(!about.productIcon()->accessibleName().isEmpty());
        QVERIFY(!about.vendorLogo()->accessibleName().isEmpty());
        QCOMPARE(about.okButton()->text(), QStringLiteral("OK"));
    }

    void aBlankCustomerNumberShowsNoLine() {
        // Two spaces rather than an empty string, so blank input has to count as no number.
        AboutDialog about(QStringLiteral("  "));
        // isVisible() would be false here in any case, as the dialog is not shown; isVisibleTo
        // tells whether the label itself is hidden.
        QVERIFY(!about.cnpjLabel()->isVisibleTo(&about));
    }

    void thePicturesOpenTheProductPageAndTheSite() {
        const QString site = QString::fromStdString(Setting(conf::SiteUrl));
        QVERIFY(site.startsWith(QStringLiteral("http")));
        AboutDialog about(QString{});
        m_opened.clear();
        QTest::mouseClick(about.productIcon(), Qt::LeftButton);
        QTest::mouseClick(about.vendorLogo(), Qt::LeftButton);
        QCOMPARE(m_opened, (QList<QUrl>{QUrl(site + QStringLiteral("/backup.html")), QUrl(site)}));
    }

    void okAndEscClose_data() {
        QTest::addColumn<bool>("useOk");
        QTest::newRow("OK") << true;
        QTest::newRow("Esc") << false;
    }
    void okAndEscClose() {
        QFETCH(bool, useOk);
        AboutDialog about(QString{});
        // Set up before exec(), which blocks until the dialog closes.
        WhenModal([useOk, &about](QWidget *dialog) {
            QCOMPARE(dialog, static_cast<QWidget *>(&about));
            if (useOk)
                QTest::mouseClick(about.okButton(), Qt::LeftButton);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        const int result = about.exec();
        QCOMPARE(result, useOk ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(!about.isVisible());
    }

    void centresOnAWiderMainWindowElseOnTheScreen() {
        QWidget main;
        // The pointer refers to a local widget, so it is set back to null at the end of the test.
        SetApplicationMainWindow(&main);
        main.setGeometry(40, 60, 900, 600);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        {
            AboutDialog about(QString{});
            about.show();
            QVERIFY(QTest::qWaitForWindowExposed(&about));
            QVERIFY(about.width() < main.width());
            // The allowance is the sum of both offsets: 2 across and 2 down passes, 3 and 2 fails.
            QVERIFY((Centre(about.frameGeometry()) - Centre(main.frameGeometry())).manhattanLength() <= 4);
        }
        main.setGeometry(40, 60, 200, 150);
        {
            AboutDialog about(QString{});
            about.show();
            QVERIFY(QTest::qWaitForWindowExposed(&about));
            // The expected centre is that of the area free of panels and taskbars, on the main
            // window's screen.
            const QRect screen = main.screen()->availableGeometry();
            QVERIFY((Centre(about.frameGeometry()) - Centre(screen)).manhattanLength() <= 4);
        }
        SetApplicationMainWindow(nullptr);
    }
};

QTEST_MAIN(AboutDialogTest)
#include "AboutDialog_qtest.moc"
