#pragma once
// The error dialog of the unhandled-error handler: the error's message and
// the question whether to send a report to the support service.
#include <QDialog>
#include <QPoint>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace rz {

class ErrorReportDialog : public QDialog {
    Q_OBJECT
public:
    // message: the error's message (CR or LF line breaks); extraText shown
    // after an empty line ("Erro ignorado!" for an ignored error).
    ErrorReportDialog(const QString &message, const QString &extraText, QWidget *parent = nullptr);

    // The memo's text: the message, an empty line and the extra text.
    static QString MemoText(const QString &message, const QString &extraText);

    QPlainTextEdit *memo() const { return m_memo; }
    QPushButton *yesButton() const { return m_yes; }
    QPushButton *noButton() const { return m_no; }
    QToolButton *closeButton() const { return m_close; }
    QWidget *titleBand() const { return m_band; }

    // Shows the dialog modally; true when the user chose " &Sim ".
    bool run();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_band = nullptr;
    QToolButton *m_close = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QPushButton *m_yes = nullptr;
    QPushButton *m_no = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

} // namespace rz
