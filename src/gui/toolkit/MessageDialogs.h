#pragma once
// The program's own message dialogs (information, error, yes/no question),
// the one-line input dialog and the wait notice.
//
// Texts follow one convention: every "|" is a line break, "||" an empty
// line, and the first line is a heading in capitals ("ATENÇÃO!", "ERRO!",
// "SUCESSO!").
#include <QDialog>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace rz {

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    enum Kind { Information, Error, Question };
    // defaultButton of a question: 1 focuses "&Sim", anything else "&Não".
    // timeoutSeconds > 0 (information and error) closes the dialog by itself.
    MessageDialog(Kind kind, const QString &text, const QString &title = {}, int timeoutSeconds = 0,
                  int defaultButton = 2, bool fixedPitch = false, QWidget *parent = nullptr);

    // The text as the dialog shows it: an error without either heading
    // ("ATENÇÃO!", "ERRO!", any letter case) gets "ATENÇÃO!" as first line;
    // "|" become line breaks.
    static QString DisplayText(Kind kind, const QString &text);

    Kind kind() const { return m_kind; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *yesButton() const { return m_yes; }
    QPushButton *noButton() const { return m_no; }
    QTimer *countdownTimer() const { return m_timer; }
    // Shows the dialog modally; for a question true only for "&Sim".
    bool run();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tick();
    void placeOnScreen();

    Kind m_kind;
    QString m_text;
    int m_timeout;
    int m_counter = 0;
    int m_defaultButton;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_yes = nullptr;
    QPushButton *m_no = nullptr;
    QTimer *m_timer = nullptr;
};

// A message with buttons of its own, in the looks of the message dialogs:
// the text in the band (the same "|" convention), a check box at the left of
// the buttons when checkCaption is not blank ("para todos"), the button
// defaultButton focused.
class ChoiceDialog : public QDialog {
    Q_OBJECT
public:
    ChoiceDialog(MessageDialog::Kind kind, const QString &text, const QStringList &buttons,
                 const QString &checkCaption = {}, int defaultButton = 0, QWidget *parent = nullptr);

    QLabel *messageLabel() const { return m_message; }
    int buttonCount() const { return static_cast<int>(m_buttons.size()); }
    QPushButton *button(int number) const { return m_buttons.value(number); }
    QCheckBox *checkBox() const { return m_check; }
    bool checked() const;
    // Shows the dialog modally: the number of the button pressed (0 for the
    // first), or -1 when the dialog was closed.
    int run();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_message = nullptr;
    QList<QPushButton *> m_buttons;
    QCheckBox *m_check = nullptr;
    int m_defaultButton;
    int m_chosen = -1;
};

void MessageInfo(const QString &text, int timeoutSeconds = 0);
// The message in the fixed-pitch font, for lines aligned in columns.
void MessageInfoMono(const QString &text);
void MessageError(const QString &text, const QString &title = {}, int timeoutSeconds = 0);
// true when the user chose "&Sim". Every question of the program passes 2.
bool MessageAsk(const QString &text, int defaultButton = 2);

// The upper-case input switch: on by default; while on, InputLine turns
// typed letters into capitals.
void SetUpperCaseInput(bool on);
bool UpperCaseInput();

class InputDialog : public QDialog {
    Q_OBJECT
public:
    InputDialog(const QString &caption, const QString &message, const QString &initialValue,
                const QString &mask, bool password, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    QPushButton *okButton() const { return m_ok; }
    // The field's value as the mask leaves it (without the mask's literals
    // when the mask does not save them).
    QString value() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectField();

    QLineEdit *m_field = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_selectedOnFocus = false;
    QString m_mask;
    bool m_dateMask = false;
};

// The typed text, or an empty text when cancelled.
QString InputLine(const QString &caption, const QString &message, const QString &initialValue = {},
                  const QString &mask = {}, bool password = false);

// A small borderless notice asking the user to wait while a slow step runs.
class WaitNotice : public QWidget {
    Q_OBJECT
public:
    explicit WaitNotice(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// Shows the notice (created on first use) or updates its text; returns at once.
void ShowWaitNotice(const QString &text);
// Removes the notice if there is one and brings the main window forward.
void CloseWaitNotice();
// The notice on screen, or null.
WaitNotice *CurrentWaitNotice();

} // namespace rz
