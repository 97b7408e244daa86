#pragma once
// The window shown while the program loads: title, version, a wait message
// and the vendor's notice. It releases itself once the main window is
// visible.
#include <QWidget>

class QLabel;
class QTimer;

namespace rz {

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 1100;
    static constexpr int MessageWidth = 475;

    // stayOnTop is false under the debug switch.
    explicit SplashScreen(bool stayOnTop = true, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    // "Copyright © <year of the executable's date> ..."
    static QString FooterText(int year);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void releaseWhenMainWindowShows();
    void fitTitle();

    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace rz
