#pragma once
// Desktop notices: a picture that slides in at the bottom-right corner of
// the screen's available area, above other windows and without taking the
// focus, and hides itself after a while. One shared window shows whichever
// notice came last; clicking it hides it and brings the program forward.
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace rz {

class DesktopNotice : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotice(QObject *parent = nullptr) : QObject(parent) {}
    QPixmap picture;
    // What the picture says, for assistive technologies.
    QString description;
    int secondsToHide = 5;
    // Shows this notice in the shared window (replacing the one shown).
    void show();

signals:
    void aboutToShow(rz::DesktopNotice *notice);
    void clicked(rz::DesktopNotice *notice);
    void hidden(rz::DesktopNotice *notice);
};

class NoticeWindow : public QWidget {
    Q_OBJECT
public:
    // Distance from the right and bottom edges of the available area.
    static constexpr int Margin = 5;
    static constexpr int SlideMs = 200;

    // The shared window, created on first use.
    static NoticeWindow *instance();
    // The shared window if it exists.
    static NoticeWindow *existing();
    // Hides the shared window if it exists (a new run starts).
    static void hideNotice();
    // Releases the shared window at program end.
    static void release();

    // Where a window of this size sits inside the available area.
    static QRect PlaceInCorner(const QRect &availableArea, QSize size);

    void showNotice(DesktopNotice *notice);
    DesktopNotice *currentNotice() const { return m_notice.data(); }
    QTimer *hideTimer() const { return m_hideTimer; }
    // Where the notice shown last comes to rest.
    QRect targetGeometry() const { return m_target; }
    QLabel *pictureLabel() const { return m_picture; }

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NoticeWindow();
    void onClicked();

    QLabel *m_picture = nullptr;
    QTimer *m_hideTimer = nullptr;
    QPropertyAnimation *m_slide = nullptr;
    QPointer<DesktopNotice> m_notice;
    QRect m_target;
};

} // namespace rz
