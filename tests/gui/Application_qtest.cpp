// The application object: errors escaping an event handler, and SIGTERM
// turned into an orderly end that keeps the settings.
#include "app/Application.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>

using namespace rz;

namespace {

class Throwing : public QObject {
public:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("Falha ao ler a pasta /srv/notas");
        return QObject::event(event);
    }
};

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

private slots:
    void initTestCase() { SetProgramFolder(m_folder.path().toStdString()); }

    void anErrorEscapingAnEventIsReportedAndTheProgramGoesOn() {
        QStringList reported;
        QList<QObject *> receivers;
        Application::instance()->setErrorReporter([&](std::exception_ptr error, QObject *receiver) {
            receivers << receiver;
            try {
                std::rethrow_exception(error);
            } catch (const std::runtime_error &e) {
                reported << QString::fromUtf8(e.what());
            }
        });
        Throwing receiver;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QTRY_COMPARE(reported.size(), 2);
        QCOMPARE(reported.first(), QString("Falha ao ler a pasta /srv/notas"));
        QCOMPARE(receivers.first(), &receiver); // the object whose event raised it
        bool later = false;
        QTimer::singleShot(0, [&later] { later = true; });
        QTRY_VERIFY(later); // the event loop still runs
    }

    void sigtermWritesTheSettingsAndEndsWithZero() {
        ProgramIni().WriteString("Config", "Marcador", "antes do fim");
        QSignalSpy requested(Application::instance(), &Application::terminationRequested);
        // The real one ends the process at once; here the event loop ends instead.
        Application::instance()->setTerminator([](int code) { QCoreApplication::exit(code); });
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(10000);
        int code = QCoreApplication::exec();
        QCOMPARE(code, 0);
        QCOMPARE(requested.count(), 1);
        QVERIFY(Application::instance()->wasTerminated());
        TIniFile onDisk(m_folder.path().toStdString() + "/ROZoruza.ini");
        QCOMPARE(onDisk.ReadString("Config", "Marcador"), std::string("antes do fim"));
    }
};

int main(int argc, char **argv) {
    Application app(argc, argv);
    ApplicationTest test;
    // QtTest's own crash handler would take SIGTERM from the program.
    QStringList args = app.arguments();
    args << "-nocrashhandler";
    return QTest::qExec(&test, args);
}

#include "Application_qtest.moc"
