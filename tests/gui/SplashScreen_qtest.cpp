// The splash: its texts, and its release once the main window shows.
#include "app/SplashScreen.h"
#include "toolkit/Resources.h"
#include "toolkit/UiHelpers.h"

#include <QLabel>
#include <QPointer>
#include <QtTest>

using namespace rz;

// Checks the splash's texts and window flags, then its release, seen through a QPointer that turns
// null once the splash is deleted. The release tests share the main window registered with
// SetApplicationMainWindow; it is a local variable, so they clear it before returning.
class SplashScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LoadResources(); }

    void textsAndPlacement() {
        SplashScreen splash;
        QCOMPARE(splash.titleLabel()->text(), QString("RO-Zoruza"));
        // The title, measured in the label's font, must not be wider than MessageWidth.
        QVERIFY(splash.titleLabel()->fontMetrics().horizontalAdvance("RO-Zoruza") <=
                SplashScreen::MessageWidth);
        QStringList texts;
        for (QLabel *label : splash.findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.contains("Aguarde, carregando sistema..."));
        // Exactly one label may start with a version such as "Versão 1.2.3".
        QVERIFY(texts.filter(QRegularExpression("^Versão \\d+\\.\\d+\\.\\d+")).size() == 1);
        QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!SplashScreen(false).windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(SplashScreen::FooterText(2026),
                 QString("Copyright © 2026 RO-Zoruza. Todos os direitos reservados."));
    }

    void releasedOnceTheMainWindowIsVisible() {
        QPointer<SplashScreen> splash = new SplashScreen;
        splash->show();
        QWidget main;
        SetApplicationMainWindow(&main);
        // One check interval plus a 300 ms margin, so a check has run while the window was hidden.
        QTest::qWait(SplashScreen::CheckIntervalMs + 300);
        QVERIFY(splash); // the main window exists but is not visible yet
        main.show();
        QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000);
        SetApplicationMainWindow(nullptr);
    }

    void aSplashNeverShownGoesWithTheMainWindow() {
        QPointer<SplashScreen> splash = new SplashScreen; // "auto": not shown
        QWidget main;
        SetApplicationMainWindow(&main);
        QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000);
        SetApplicationMainWindow(nullptr);
    }
};

QTEST_MAIN(SplashScreenTest)
#include "SplashScreen_qtest.moc"
