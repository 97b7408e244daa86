#pragma once
// Looks, now and then, whether the folders, files and local database files
// of the backup are still there, on a thread of its own: a folder on a
// network mount that stopped answering must not freeze the window. The
// window hands it the paths (read from the configuration database on the
// main thread) and shows what it found in the settings verdict.
#include "app/MissingContent.h"

#include <QObject>
#include <QString>

namespace rz {

class MissingContentWatch : public QObject {
    Q_OBJECT
public:
    explicit MissingContentWatch(QObject *parent = nullptr);

    // The paths to look at from now on; a look starts at once.
    void setPaths(const TContentPaths &paths);
    const TContentPaths &paths() const { return m_paths; }
    // Starts a look; asked during one, the next look starts when it ends.
    void check();
    // What the last finished look found (MissingContentText); empty when
    // everything was there or no look has finished yet.
    QString text() const { return m_text; }
    bool checking() const { return m_checking; }

signals:
    // A look finished (whether or not its text changed).
    void checked(const QString &text);

private:
    void finish(const QString &text, int generation);

    TContentPaths m_paths;
    QString m_text;
    bool m_checking = false;
    bool m_again = false; // a look was asked for while one was under way
    int m_generation = 0;
};

} // namespace rz
