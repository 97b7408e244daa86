#include "app/MissingContentWatch.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

namespace rz {

// What the window and a look share: a look that is still blocked in the file
// system when the window goes finds no one to tell.
struct MissingContentWatch::Shared {
    std::mutex mutex;
    MissingContentWatch *watch = nullptr;
};

MissingContentWatch::MissingContentWatch(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->watch = this;
}

MissingContentWatch::~MissingContentWatch() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->watch = nullptr;
}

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
    std::thread([shared = m_shared, paths = m_paths, generation = m_generation] {
        const QString text = QString::fromStdString(MissingContentText(paths));
        std::lock_guard lock(shared->mutex);
        if (MissingContentWatch *watch = shared->watch)
            QMetaObject::invokeMethod(
                watch, [watch, text, generation] { watch->finish(text, generation); }, Qt::QueuedConnection);
    }).detach();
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
