// Placement per window and screen size, values of marked controls kept in
// an ini file, and dialogs centred over the main window.
#include "toolkit/AppSettings.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace rz;

namespace {

// Checks toolkit helpers on real Qt widgets: control values kept in an ini section, window
// placement kept under a key that contains the screen size, and modal dialogs that are positioned
// and answered. The save tests write from one object and read into a new one, so a value has to
// pass through the ini text to be found again. initTestCase must run first, because it points the
// program at a temporary folder and loads the settings there. Several tests share teste.ini in
// that folder and stay apart through different key names.
const QSize FullHd(1920, 1080);
const QSize Small(1366, 768);

// The object name becomes the ini key and the tag decides whether the value is kept; tag 0 leaves
// a control out. The parent owns the control, so the returned pointer lives as long as the form.
template <typename T> T *Tagged(QWidget *parent, const char *name, int tag = KeptValueTag) {
    auto *control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    SetTag(control, tag);
    return control;
}

// The member initialisers run in declaration order after the QWidget base is built, so "this" can
// already serve as parent, and before the constructor body that configures the controls.
struct Form : QWidget {
    QPlainTextEdit *memo = Tagged<QPlainTextEdit>(this, "mmObs");
    QDateEdit *date = Tagged<QDateEdit>(this, "edData");
    QLineEdit *password = Tagged<QLineEdit>(this, "edSenha");
    QLineEdit *edit = Tagged<QLineEdit>(this, "edNome");
    QCheckBox *check = Tagged<QCheckBox>(this, "ckAtivo");
    QComboBox *list = Tagged<QComboBox>(this, "cbTipo");
    QComboBox *editable = Tagged<QComboBox>(this, "cbHost");
    QRadioButton *radio = Tagged<QRadioButton>(this, "rbZip");
    QLabel *label = Tagged<QLabel>(this, "lbTamanho");
    QListWidget *items = Tagged<QListWidget>(this, "lbPastas");
    QLineEdit *untagged = Tagged<QLineEdit>(this, "edOutro", 0);
    Form() {
        password->setEchoMode(QLineEdit::Password);
        list->addItems({"zip", "rar", "7z"});
        // An editable box holds free text. Without this, setCurrentText would only select a
        // matching item, and this box has no items at all.
        editable->setEditable(true);
    }
};

} // namespace

// The temporary folder belongs to the test object, so the ini files disappear with it. Values
// written by one test stay there for the next.
class BaseWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

    std::string IniPath() const { return (m_folder.path() + "/teste.ini").toStdString(); }

private slots:
    void initTestCase() {
        SetProgramFolder(m_folder.path().toStdString());
        // The codec's key comes from the implementation settings.
        QVERIFY(QFile::copy(RZ_SOURCE_DIR "/resources/rozoruza.conf", m_folder.path() + "/rozoruza.conf"));
        // Has to follow both the folder change and the copy, since the settings are looked up in
        // the program folder. If the copy fails, QVERIFY leaves the method first and no test runs.
        ReloadSettings();
    }

    void keptValuesSurviveARestart() {
        {
            // This form lives in its own block, so the one restored later starts with default
            // values and can get the expected ones only from the ini.
            Form form;
            form.memo->setPlainText("primeira linha\nsegunda linha");
            form.date->setDate(QDate(2026, 3, 14));
            form.password->setText("s3gredo");
            form.edit->setText("Loja Centro");
            form.check->setChecked(true);
            form.list->setCurrentIndex(2);
            form.editable->setCurrentText("ftp.exemplo.com.br");
            form.radio->setChecked(true);
            form.label->setText("512,3 MB");
            form.items->addItems({"/home/ana/Documentos", "/srv/notas"});
            form.untagged->setText("não guardar");
            TIniFile ini(IniPath());
            // A leftover key in the same section, put there before Save to show that Save drops
            // keys that belong to no control.
            ini.WriteString("Info", "chaveAntiga", "apagada");
            TaggedValues::Save(&form, "Info", ini);
            ini.UpdateFile();
        }
        // A second object on the same path: the values must have reached the file by now.
        TIniFile ini(IniPath());
        QVERIFY(!ini.ValueExists("Info", "chaveAntiga")); // the section is written whole
        QVERIFY(!ini.ValueExists("Info", "edOutro"));
        // The line break is stored as the single character U+00FF, bytes C3 BF, so that a memo of
        // several lines fits on one ini line. The escape ends before "segunda" because s is not a
        // hexadecimal digit; a text starting with a to f would be swallowed by it.
        QCOMPARE(ini.ReadString("Info", "mmObs"), std::string("primeira linha\xC3\xBFsegunda linha"));
        QVERIFY(ini.ValueExists("Info", "edData.Date"));
        QVERIFY(ini.ReadString("Info", "edSenha") != "s3gredo");
        // The stored password differs from the typed one but must decode with the same built-in
        // key.
        QCOMPARE(UnprotectText(ini.ReadString("Info", "edSenha"), BuiltInKey()), std::string("s3gredo"));
        // A fixed list keeps the index, here 2 for "7z". The default of -1 makes an absent key
        // fail the comparison.
        QCOMPARE(ini.ReadInteger("Info", "cbTipo", -1), 2);
        QCOMPARE(ini.ReadString("Info", "lbPastas"), std::string("/home/ana/Documentos;/srv/notas"));

        Form form;
        TaggedValues::Restore(&form, "Info", ini);
        QCOMPARE(form.memo->toPlainText(), QString("primeira linha\nsegunda linha"));
        QCOMPARE(form.date->date(), QDate(2026, 3, 14));
        QCOMPARE(form.password->text(), QString("s3gredo"));
        QCOMPARE(form.edit->text(), QString("Loja Centro"));
        QVERIFY(form.check->isChecked());
        QCOMPARE(form.list->currentIndex(), 2);
        QCOMPARE(form.editable->currentText(), QString("ftp.exemplo.com.br"));
        QVERIFY(form.radio->isChecked());
        QCOMPARE(form.label->text(), QString("512,3 MB"));
        QCOMPARE(form.items->count(), 2);
        QCOMPARE(form.items->item(1)->text(), QString("/srv/notas"));
        QCOMPARE(form.untagged->text(), QString());
    }

    // Restoring from an ini without the section leaves edits, checks and labels as they are. A
    // list widget is the exception: it is cleared before it is filled, so its two rows are gone.
    void missingKeysKeepCurrentValuesButEmptyLists() {
        TIniFile ini((m_folder.path() + "/vazio.ini").toStdString());
        Form form;
        form.edit->setText("atual");
        form.check->setChecked(true);
        form.label->setText("0 B");
        form.password->setText("atual");
        form.items->addItems({"a", "b"});
        TaggedValues::Restore(&form, "Info", ini);
        QCOMPARE(form.edit->text(), QString("atual"));
        QVERIFY(form.check->isChecked());
        QCOMPARE(form.label->text(), QString("0 B"));
        QCOMPARE(form.password->text(), QString("atual"));
        QCOMPARE(form.items->count(), 0);
    }

    void placementKeyAndValue() {
        QWidget window;
        window.setObjectName("fmMainBack");
        window.setGeometry(244, 120, 905, 606);
        QCOMPARE(WindowPlacement::Key(&window, FullHd), QString("fmMainBack(1920x1080)"));
        // The order is top, left, height, width, then 1 for maximised or 0. Geometry x 244, y 120,
        // width 905, height 606 therefore gives 120,244,606,905,0.
        QCOMPARE(WindowPlacement::Value(&window), QString("120,244,606,905,0"));
    }

    void placementIsPerScreenSize() {
        TIniFile ini(IniPath());
        ini.WriteString("Formulários", "fmTeste(1920x1080)", "120,244,606,905,0");
        QWidget window;
        window.setObjectName("fmTeste");
        window.setGeometry(10, 20, 700, 500);
        // The key looked up here ends in (1366x768), which was never written, so the window stays
        // where it is.
        WindowPlacement::Restore(&window, ini, Small);
        QCOMPARE(window.geometry(), QRect(10, 20, 700, 500)); // designed place at another resolution
        WindowPlacement::Restore(&window, ini, FullHd);
        QCOMPARE(window.geometry(), QRect(244, 120, 905, 606));
    }

    void placementRules_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("fixedSize");
        // A default QRect has no width or height and is null, which no real expected geometry here
        // is, so it can stand for "centred".
        QTest::addColumn<QRect>("expected"); // null: centred on the screen
        QTest::newRow("restored") << "100,50,400,600,0" << false << QRect(50, 100, 600, 400);
        QTest::newRow("fixed border keeps its size")
            << "100,50,400,600,0" << true << QRect(50, 100, 300, 200);
        // Each part is judged alone: the unreadable top leaves y at 20, while left 50, height 400
        // and width 600 are still applied.
        QTest::newRow("not a number keeps the current value")
            << "x,50,400,600,0" << false << QRect(50, 20, 600, 400);
        // The value needs its fifth part; with four, the readable numbers are ignored as well.
        QTest::newRow("four parts: nothing") << "100,50,400,600" << false << QRect(10, 20, 300, 200);
        QTest::newRow("empty: nothing") << "" << false << QRect(10, 20, 300, 200);
        // Top 1000 plus height 400 makes 1400, past the 1080 of the screen. In the next row, left
        // 1500 plus width 600 makes 2100, past 1920.
        QTest::newRow("bottom below the screen: centred") << "1000,50,400,600,0" << false << QRect();
        QTest::newRow("right edge beyond the screen: centred") << "10,1500,400,600,0" << false << QRect();
    }
    void placementRules() {
        QFETCH(QString, stored);
        QFETCH(bool, fixedSize);
        QFETCH(QRect, expected);
        TIniFile ini(IniPath());
        // The rows reuse one key, so each row overwrites what the previous one stored.
        ini.WriteString("Formulários", "fmRegra(1920x1080)", stored.toStdString());
        QWidget window;
        window.setObjectName("fmRegra");
        window.setGeometry(10, 20, 300, 200);
        // Equal minimum and maximum sizes are what marks the border as fixed; the stored position
        // still applies, the stored 600x400 does not.
        if (fixedSize) window.setFixedSize(300, 200);
        WindowPlacement::Restore(&window, ini, FullHd);
        if (expected.isNull()) {
            // FullHd only decides which key is read and whether the window fits. Centring uses the
            // real primary screen, so the expected centre is computed from that.
            QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            QCOMPARE(window.frameGeometry().center(), area.center());
        } else {
            QCOMPARE(window.geometry(), expected);
        }
    }

    void maximisedWindowReopensMaximised() {
        TIniFile ini(IniPath());
        ini.WriteString("Formulários", "fmMax(1920x1080)", "0,0,500,700,1");
        QWidget window;
        window.setObjectName("fmMax");
        window.resize(300, 200);
        WindowPlacement::Restore(&window, ini, FullHd);
        // The window is never shown; the state is set on the hidden widget and would take effect
        // on show.
        QVERIFY(window.windowState() & Qt::WindowMaximized);
    }

    void baseWindowSavesItsPlacementWhenDestroyed() {
        ReleaseProgramIni();
        {
            // Leaving the block runs the destructor, which writes the placement. The object name
            // must be set before that, because it starts the key.
            BaseWindow window;
            window.setObjectName("fmBase");
            window.setGeometry(30, 40, 500, 300);
        }
        // The destructor takes no screen size, so the key carries the real one, whatever machine
        // runs the test.
        QSize screen = WindowPlacement::ScreenSize();
        QString key = QString("fmBase(%1x%2)").arg(screen.width()).arg(screen.height());
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Formulários", key.toStdString())),
                 QString("40,30,300,500,0"));
        BaseWindow again;
        again.setObjectName("fmBase");
        again.resize(200, 100);
        again.restorePlacement();
        QCOMPARE(again.geometry(), QRect(30, 40, 500, 300));
    }

    void dialogsCentreOverTheMainWindow_data() {
        QTest::addColumn<QSize>("dialogSize");
        QTest::addColumn<QPoint>("expected");
        // Main window client area 800x500 at (100,100): without a frame here, area top = 100 - 5.
        QTest::newRow("smaller dialog centred") << QSize(400, 300) << QPoint(300, 195);
        // Halving the excess would give 95 - 150 = -55. The rule takes off the whole 300 instead,
        // so y is -205 and the bottom edge lies at -205 + 800 = 595.
        QTest::newRow("300 taller ends at the bottom edge") << QSize(400, 800) << QPoint(300, 95 - 300);
    }
    void dialogsCentreOverTheMainWindow() {
        QFETCH(QSize, dialogSize);
        QFETCH(QPoint, expected);
        QWidget main;
        main.setGeometry(100, 100, 800, 500);
        SetApplicationMainWindow(&main);
        QDialog dialog;
        dialog.resize(dialogSize);
        CentreOverMainWindow(&dialog);
        // Cleared before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the application pointing at a destroyed local window.
        SetApplicationMainWindow(nullptr);
        QCOMPARE(dialog.pos(), expected);
        // A dialog 300 taller than the client area ends level with its bottom edge (minus the 5 of the rule).
        if (dialogSize.height() == 800) QCOMPARE(dialog.y() + dialog.height(), 100 + 500 - 5);
    }

    void showModalAnswersByResultOrTag_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("answer");
        QTest::newRow("accepted") << true << 0 << true;
        QTest::newRow("rejected") << false << 0 << false;
        QTest::newRow("rejected with tag 1") << false << 1 << true;
    }
    void showModalAnswersByResultOrTag() {
        QFETCH(bool, accept);
        QFETCH(int, tag);
        QFETCH(bool, answer);
        // QPointer turns null when its object is deleted, which lets the last check see that
        // ShowModal deleted the dialog.
        QPointer<QDialog> dialog = new QDialog;
        SetTag(dialog, tag);
        QString caption;
        // Queued before the blocking call: a zero timer fires once an event loop runs, here the
        // dialog's own, so the title is read and the dialog closed from inside ShowModal.
        QTimer::singleShot(0, dialog, [dialog, accept, &caption] {
            caption = dialog->windowTitle();
            accept ? dialog->accept() : dialog->reject();
        });
        QCOMPARE(ShowModal(dialog, "Configurações"), answer);
        QCOMPARE(caption, QString("Configurações"));
        QVERIFY(dialog.isNull()); // released in every case
    }
};

QTEST_MAIN(BaseWindowTest)
#include "BaseWindow_qtest.moc"
