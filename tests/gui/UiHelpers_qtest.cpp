// Interface helpers: enabling groups of controls and the error screenshot.
#include "toolkit/Paths.h"
#include "toolkit/UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace rz;

// Exercises three interface helpers and judges them by what can be observed afterwards: the state
// and colours of a group's controls, the text returned, and the file written to disk. The cases
// share no members, and each builds its own widgets or folder, so they can run in any order.
class UiHelpersTest : public QObject {
    Q_OBJECT

private slots:
    void enablingAGroupReachesEveryChild_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("disable") << false;
        QTest::newRow("enable again") << true;
    }
    void enablingAGroupReachesEveryChild() {
        QFETCH(bool, enabled);
        QGroupBox group("Backup na nuvem");
        auto *layout = new QVBoxLayout(&group);
        auto *label = new QLabel("Senha:", &group);
        auto *edit = new QLineEdit(&group);
        auto *inner = new QWidget(&group);
        // The check box is a grandchild of the group, so it proves that the helper goes deeper
        // than the direct children.
        auto *check = new QCheckBox("Enviar", inner);
        layout->addWidget(label);
        layout->addWidget(edit);
        layout->addWidget(inner);
        auto *action = new QAction("Apagar", &group);
        group.addAction(action);
        SetControlsEnabled(&group, false);
        // Disabling comes first in both rows, so the "enable again" row proves that the hidden
        // action and the grey field are undone, not just that new controls start enabled.
        if (enabled) SetControlsEnabled(&group, true);
        for (QWidget *w : QList<QWidget *>{&group, label, edit, inner, check})
            QCOMPARE(w->isEnabled(), enabled);
        QCOMPARE(action->isEnabled(), enabled);
        QCOMPARE(action->isVisible(), enabled);
        QColor expected = enabled ? QApplication::palette().color(QPalette::Base) : QColor(0xE8, 0xE8, 0xE8);
        QCOMPARE(edit->palette().color(QPalette::Base), expected);
    }

    void pipesBecomeLineBreaks() {
        QCOMPARE(PipesToLines("ERRO!|Falha||Fim"), QString("ERRO!\nFalha\n\nFim"));
    }

    void screenshotIsAJpegInTheTemporaryFolder() {
        QTemporaryDir temp;
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        QString path = ScreenshotToTemp();
        // Unset before the first check, because a failing QVERIFY2 returns at once and would leave
        // TMPDIR naming a folder that is deleted with temp.
        qunsetenv("TMPDIR");
        QVERIFY2(!path.isEmpty(), "nothing written");
        QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
        QVERIFY(QRegularExpression("^Erro-\\d{8}-\\d{6}\\.jpg$").match(info.fileName()).hasMatch());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(2), QByteArray("\xFF\xD8", 2)); // JPEG start of image
        // The whole desktop: every screen, not only the primary one.
        QRect desktop;
        // The union starts from a null rectangle and grows by each screen: two 1920x1080 screens
        // side by side give 3840x1080.
        for (const QScreen *screen : QGuiApplication::screens())
            desktop = desktop.united(screen->geometry());
        QCOMPARE(QImageReader(path).size(), desktop.size());
    }
};

QTEST_MAIN(UiHelpersTest)
#include "UiHelpers_qtest.moc"
