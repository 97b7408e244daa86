#include "app/MissingContentWatch.h"

#include "toolkit/BackgroundTask.h"

namespace rz {

MissingContentWatch::MissingContentWatch(QObject *parent) : QObject(parent) {}

void MissingContentWatch::setPaths(const TContentPaths &paths) {
    m_paths = paths;
    ++m_generation;
    if (m_checking)
        m_again = true;
    else
        check();
}

void MissingContentWatch::check() {
    if (m_checking) {
        m_again = true; // what changed since that look began is seen by the next one
        return;
    }
    m_checking = true;
    m_again = false;
    // A look still blocked in the file system when the window goes finds no one to tell.
    RunInBackground(
        this, QStringLiteral("MissingContent"),
        [paths = m_paths] { return QString::fromStdString(MissingContentText(paths)); },
        [this, generation = m_generation](std::optional<QString> text) {
            // A look that failed (its error went to the handler) changes nothing.
            finish(text ? *text : m_text, generation);
        });
}

void MissingContentWatch::finish(const QString &text, int generation) {
    m_checking = false;
    // A look at paths that have been replaced since tells nothing.
    if (generation == m_generation) {
        m_text = text;
        emit checked(text);
    }
    if (m_again || generation != m_generation) check();
}

} // namespace rz
