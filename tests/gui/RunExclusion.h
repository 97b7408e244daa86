#pragma once
// Two runs at once, the window's and the command line's: each is held at a
// known moment (toolkit/TestHooks.h) while the other is tried, so nothing
// depends on timing. A run of this process is held by a handler; the command
// line, a process of its own, stops itself there.
#include "support/Processes.h"
#include "support/TestDir.h"
#include "toolkit/TestHooks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace rz::test {

// Holds this process's run at moment until release() (or, at the latest,
// two minutes: a failed test never hangs).
class PausedRun {
public:
    explicit PausedRun(const char *moment) : m_moment(moment) {
        SetTestStopHandlerForTesting([this](const char *reached) {
            if (std::strcmp(reached, m_moment) != 0) return;
            std::unique_lock lock(m_mutex);
            m_reached = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::minutes(2), [this] { return m_released; });
        });
    }
    ~PausedRun() {
        release();
        SetTestStopHandlerForTesting({});
    }
    PausedRun(const PausedRun &) = delete;
    PausedRun &operator=(const PausedRun &) = delete;

    // Waits, running this thread's events, until the run is held.
    bool waitReached(int timeoutMs = 60000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            {
                std::lock_guard lock(m_mutex);
                if (m_reached) return true;
            }
            QTest::qWait(10);
        }
        return false;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const char *m_moment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

// rozoruza-cli backup of folder into destination, with this process's
// program folder and staging folder; stopAt: the moment it stops itself at.
inline pid_t StartCommandLineBackup(const QString &folder, const QString &destination, const QString &log,
                                    const std::string &stopAt = "") {
    return StartProgram(BuiltProgram("rozoruza-cli"),
                        {"backup", "--folder", folder.toStdString(), "--local", destination.toStdString(),
                         "--document", "111.444.777-35", "--name", "LINHA"},
                        {"ROZORUZA_TEST_STOP_AT=" + stopAt}, log.toStdString());
}

// Every file below the program folder (but the configuration database, which
// the engine writes to when it opens it, and the folders given in skip),
// with its bytes: what a refused run must leave as it was.
inline QMap<QString, QByteArray> FilesOf(const QString &programFolder, const QStringList &skip) {
    QMap<QString, QByteArray> files;
    QDirIterator it(programFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(programFolder).relativeFilePath(path);
        bool skipped = relative == QLatin1String("ROZORUZA.FDB");
        for (const QString &folder : skip)
            skipped = skipped || relative.startsWith(folder + QLatin1Char('/'));
        if (skipped) continue;
        QFile file(path);
        files[relative] = it.fileInfo().isDir()            ? QByteArray("<pasta>")
                          : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                           : QByteArray("<ilegível>");
    }
    return files;
}

} // namespace rz::test
