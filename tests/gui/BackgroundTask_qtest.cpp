// The one way work leaves the GUI thread: the value reaches the context's
// thread, an error reaches the unhandled-error handler, a context that is
// gone gets nothing (and its task can tell), and the blocking form keeps the
// event loop turning until the task has returned.
#include "toolkit/BackgroundTask.h"
#include "toolkit/Environment.h"
#include "toolkit/UnhandledErrorHandler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

using namespace rz;

class BackgroundTaskTest : public QObject {
    Q_OBJECT

    std::unique_ptr<UnhandledErrorHandler> m_handler;
    QStringList m_handled; // what reached the handler, in order with m_events
    QStringList m_events;

    // Every task of the test has returned and nothing of it is still queued.
    static void WaitForAllTasks() {
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundTasksRunning(), 0, 10000);
        QCoreApplication::processEvents();
    }

private slots:
    void init() {
        m_handled.clear();
        m_events.clear();
        m_handler = std::make_unique<UnhandledErrorHandler>();
        m_handler->hooks().showMessage = [this](const QString &text) {
            m_handled << text;
            m_events << QStringLiteral("handler");
        };
    }
    void cleanup() {
        WaitForAllTasks();
        m_handler.reset();
    }

    void theValueAndThePostsReachTheContextsThreadInOrder() {
        QObject context;
        QThread *taskThread = nullptr;
        QThread *deliveredOn = nullptr;
        std::optional<int> value;
        QStringList seen;
        RunInBackground(
            &context, QStringLiteral("TestTask"),
            [&taskThread] {
                taskThread = QThread::currentThread();
                return 42;
            },
            [&](std::optional<int> result) {
                deliveredOn = QThread::currentThread();
                value = result;
            });
        QTRY_VERIFY_WITH_TIMEOUT(value.has_value(), 10000);
        QCOMPARE(*value, 42);
        QCOMPARE(deliveredOn, context.thread());
        QVERIFY(taskThread != nullptr);
        QVERIFY(taskThread != context.thread());

        // Lines posted while the task goes on come before its value, in their order.
        std::optional<int> second;
        RunInBackground(
            &context, QStringLiteral("TestTask"),
            [&seen](const BackgroundTaskControl &control) {
                for (const QString &line :
                     {QStringLiteral("um"), QStringLiteral("dois"), QStringLiteral("três")})
                    control.post([line, &seen] {
                        const bool onMain = QThread::currentThread() == qApp->thread();
                        seen << line + (onMain ? QStringLiteral("@main") : QStringLiteral("@worker"));
                    });
                return 7;
            },
            [&](std::optional<int> result) {
                seen << QStringLiteral("fim");
                second = result;
            });
        QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 10000);
        QCOMPARE(seen, (QStringList{"um@main", "dois@main", "três@main", "fim"}));
    }

    void anErrorReachesTheHandlerBeforeTheCallbackLearnsThatNoValueCame() {
        QObject context;
        bool called = false;
        std::optional<QString> value = QStringLiteral("antes");
        RunInBackground(
            &context, QStringLiteral("TestTask"),
            []() -> QString { throw EKVError("Falha ao ler a lista de teste"); },
            [&](std::optional<QString> result) {
                called = true;
                value = std::move(result);
                m_events << QStringLiteral("callback");
            });
        QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
        QVERIFY(!value.has_value());
        QCOMPARE(m_handled, QStringList{"Falha ao ler a lista de teste"});
        QCOMPARE(m_events, (QStringList{"handler", "callback"}));

        // A task without a value says whether it returned.
        std::optional<bool> returned;
        RunInBackground(
            &context, QStringLiteral("TestTask"), [] { throw EKVError("Outra falha"); },
            [&](bool ok) { returned = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(returned.has_value(), 10000);
        QCOMPARE(*returned, false);
        RunInBackground(
            &context, QStringLiteral("TestTask"), [] {}, [&](bool ok) { returned = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(*returned, 10000);
        QCOMPARE(m_handled, (QStringList{"Falha ao ler a lista de teste", "Outra falha"}));
    }

    // The context goes while its task is still blocked (a request waiting for
    // its time-out): no callback, no post, no error reaches anyone, and the
    // task can see that no one waits.
    void aContextGoneBeforeItsTaskEndsGetsNothing() {
        auto context = std::make_unique<QObject>();
        std::binary_semaphore release{0}, blocked{0};
        std::atomic<bool> sawAbandoned{false};
        bool called = false, posted = false;
        auto task = [&](const BackgroundTaskControl &control) -> int {
            blocked.release();
            release.acquire();
            sawAbandoned = control.abandoned();
            control.post([&posted] { posted = true; });
            throw EKVError("Falha depois do fim da janela");
        };
        BackgroundTask handle = RunInBackground(context.get(), QStringLiteral("TestTask"), task,
                                                [&](std::optional<int>) { called = true; });
        blocked.acquire();
        QVERIFY(handle.isRunning());
        context.reset();
        release.release();
        handle.wait();
        QVERIFY(!handle.isRunning());
        WaitForAllTasks();
        QTest::qWait(50);
        QVERIFY(sawAbandoned);
        QVERIFY(!called);
        QVERIFY(!posted);
        QVERIFY(m_handled.isEmpty());

        // The callback may destroy its own context.
        auto owner = std::make_unique<QObject>();
        std::optional<int> value;
        RunInBackground(
            owner.get(), QStringLiteral("TestTask"), [] { return 5; },
            [&](std::optional<int> v) {
                value = v;
                owner.reset();
            });
        QTRY_VERIFY_WITH_TIMEOUT(value.has_value(), 10000);
        QVERIFY(!owner);
        QCOMPARE(*value, 5);

        // abandon() drops the callback as a gone context does.
        QObject kept;
        called = false;
        std::binary_semaphore go{0};
        BackgroundTask dropped = RunInBackground(
            &kept, QStringLiteral("TestTask"),
            [&go](const BackgroundTaskControl &control) {
                go.acquire();
                return control.abandoned();
            },
            [&](std::optional<bool>) { called = true; });
        dropped.abandon();
        go.release();
        dropped.wait();
        WaitForAllTasks();
        QVERIFY(!called);
    }

    void theBlockingFormKeepsTheLoopTurningUntilTheValueCame() {
        // The task ends only once the loop has turned: the third tick of a
        // timer lets it go. A wait that kept the loop still would leave the
        // task waiting for its latch until its bound, and its value says so.
        int ticks = 0;
        std::binary_semaphore go{0};
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            if (++ticks == 3) go.release();
        });
        heartbeat.start();
        const std::optional<QString> value = RunAndWait(QStringLiteral("TestTask"), [&go] {
            return go.try_acquire_for(std::chrono::seconds(30)) ? QStringLiteral("pronto")
                                                                : QStringLiteral("o laço parou");
        });
        heartbeat.stop();
        QCOMPARE(value, std::optional<QString>(QStringLiteral("pronto")));
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));

        // An error: the handler hears of it while the wait goes on; the wait ends empty.
        const std::optional<int> none =
            RunAndWait(QStringLiteral("TestTask"), []() -> int { throw EKVError("Falha na espera"); });
        QVERIFY(!none.has_value());
        QCOMPARE(m_handled, QStringList{"Falha na espera"});
        QCOMPARE(RunAndWait(QStringLiteral("TestTask"), [] {}), true);
    }
};

QTEST_MAIN(BackgroundTaskTest)
#include "BackgroundTask_qtest.moc"
