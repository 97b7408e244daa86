#pragma once
// Driving a modal dialog from a test: queue the action before the call that
// opens the dialog.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace rz::test {

// Runs action on the modal dialog once it is up and active. A dialog the
// action left open after a failed check is closed, so that the test fails
// instead of hanging.
template <typename Action> void WhenModal(Action action) {
    QTimer::singleShot(0, [action] {
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, 5000);
        QPointer<QWidget> dialog = QApplication::activeModalWidget();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        action(dialog.data());
        if (QTest::currentTestFailed() && dialog) static_cast<QDialog *>(dialog.data())->reject();
    });
}

} // namespace rz::test
