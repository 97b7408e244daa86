/*
 * Provides the program's modal messages, questions, choices and one-line input, and a modeless
 * wait notice. The free functions build a dialog on the stack, run it and return its answer, so
 * they block until the user or a timeout closes it. MessageDialog and ChoiceDialog share the band
 * and sizing helpers, and both remove the wait notice before they appear. Dialogs get their size
 * in the constructor and their position only afterwards, because centring needs the final width.
 * The wait notice and the upper-case setting are state shared by the whole process.
 */
#include "toolkit/MessageDialogs.h"

#include "toolkit/EditMask.h"
#include "toolkit/Fonts.h"
#include "toolkit/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace rz {

namespace {

const QColor NoticeBlue(46, 134, 193);
const QColor NoticeBody(251, 251, 251);

// Can still return null when there is no primary screen, which is why AvailableArea() has a
// fallback rectangle.
QScreen *ScreenOf(QWidget *widget) {
    if (widget && widget->screen()) return widget->screen();
    return QGuiApplication::primaryScreen();
}

QRect AvailableArea(QWidget *widget) {
    QScreen *screen = ScreenOf(widget);
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

// Centres the window on the main window when that is visible and at least
// as wide as the window, otherwise on the screen.
void CentreOnMainWindowOrScreen(QWidget *window) {
    // The window must already have its final size. With the 1280 by 800 fallback area the centre
    // is (639, 399), so a 290 by 110 dialog moves to (494, 344). A main window narrower than the
    // dialog is passed over in favour of the screen it is on.
    QWidget *main = ApplicationMainWindow();
    QRect area;
    if (main && main->isVisible() && !main->isMinimized() && main->width() >= window->width())
        area = main->frameGeometry();
    else
        area = AvailableArea(main);
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QPushButton *MakeButton(const QString &caption, int width, QWidget *parent) {
    auto *button = new QPushButton(caption, parent);
    button->setFixedSize(width, 30);
    return button;
}

QString IconResource(MessageDialog::Kind kind) {
    switch (kind) {
    case MessageDialog::Error:
        return QStringLiteral(":/icons/message-error.svg");
    case MessageDialog::Question:
        return QStringLiteral(":/icons/message-question.svg");
    default:
        return QStringLiteral(":/icons/message-info.svg");
    }
}

QString IconName(MessageDialog::Kind kind) {
    switch (kind) {
    case MessageDialog::Error:
        return QStringLiteral("Erro");
    case MessageDialog::Question:
        return QStringLiteral("Pergunta");
    default:
        return QStringLiteral("Informação");
    }
}

// The white band of every message dialog: the kind's picture beside the text.
QWidget *MessageBand(MessageDialog::Kind kind, const QString &text, bool fixedPitch, QWidget *parent,
                     QLabel **message) {
    // Hands the text label back through the message parameter, because the callers add their own
    // interaction to it and need it for fitting the dialog. The label shows plain text, so markup
    // characters in a message appear as typed.
    auto *band = new QWidget(parent);
    band->setObjectName(QStringLiteral("messageBand"));
    band->setAutoFillBackground(true);
    // Background and text colour are set together; with only the white background, a dark system
    // theme could leave light text on it.
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, Qt::white);
    bandPalette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    band->setPalette(bandPalette);
    auto *icon = new QLabel(band);
    icon->setPixmap(QIcon(IconResource(kind)).pixmap(48, 48));
    icon->setFixedSize(48, 48);
    icon->setAccessibleName(IconName(kind));
    *message = new QLabel(text, band);
    (*message)->setObjectName(QStringLiteral("lbMensagem"));
    (*message)->setTextFormat(Qt::PlainText);
    (*message)->setFont(fixedPitch ? FixedFont(10) : IconFont(10));
    (*message)->setTextInteractionFlags(Qt::NoTextInteraction);
    auto *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(8, 10, 16, 10);
    bandLayout->setSpacing(16);
    bandLayout->addWidget(icon, 0, Qt::AlignTop);
    bandLayout->addWidget(*message, 1, Qt::AlignVCenter);
    return band;
}

// Long single lines wrap once the dialog would pass 95 % of the screen; the
// dialog then keeps its size.
void FitMessageDialog(QDialog *dialog, QLabel *message) {
    // Must run after the layout is complete, since the size hints come from it. On a screen 1920
    // wide the limit is 1824.
    QRect screen = AvailableArea(ApplicationMainWindow());
    int widest = screen.width() * 95 / 100;
    if (dialog->minimumSizeHint().width() > widest) {
        message->setWordWrap(true);
        // Subtracts the band's left margin, picture, spacing and right margin, so a limit of 1824
        // leaves 1736 for the text. The numbers must change together with those in MessageBand().
        message->setFixedWidth(widest - 8 - 48 - 16 - 16);
    }
    dialog->adjustSize();
    // Keeps the width between 290 and the limit and the height at 110 or more: a hint of 250 by 90
    // becomes 290 by 110. The height has no upper bound.
    dialog->setFixedSize(std::max(290, std::min(dialog->sizeHint().width(), widest)),
                         std::max(110, dialog->sizeHint().height()));
}

// The QPointer becomes null by itself when the notice is destroyed, so a test of it tells whether
// a notice exists.
QPointer<WaitNotice> g_waitNotice;
bool g_upperCaseInput = true;

} // namespace

// Errors get a heading unless the text already contains one of the two words, in any case and at
// any position: "Falha" gets it, "Ocorreu um erro!" does not. It is added before PipesToLines()
// runs, so the heading's own bar is converted with the rest.
QString MessageDialog::DisplayText(Kind kind, const QString &text) {
    QString shown = text;
    if (kind == Error && !shown.contains(QStringLiteral("ATENÇÃO!"), Qt::CaseInsensitive) &&
        !shown.contains(QStringLiteral("ERRO!"), Qt::CaseInsensitive))
        shown.prepend(QStringLiteral("ATENÇÃO!|"));
    return PipesToLines(shown);
}

MessageDialog::MessageDialog(Kind kind, const QString &text, const QString &title, int timeoutSeconds,
                             int defaultButton, bool fixedPitch, QWidget *parent)
    : QDialog(parent ? parent : ApplicationMainWindow()), m_kind(kind), m_timeout(timeoutSeconds),
      m_defaultButton(defaultButton) {
    setObjectName(QStringLiteral("fmMsgAll"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    m_text = DisplayText(kind, text);
    QString caption = QString::fromUtf8(ApplicationCaption);
    // A title is used for errors only; for the other kinds, or when it is blank, the program's
    // caption stays.
    if (kind == Error && !title.trimmed().isEmpty()) caption = title;
    setWindowTitle(caption);

    QWidget *band = MessageBand(kind, m_text, fixedPitch, this, &m_message);
    m_message->setCursor(Qt::PointingHandCursor);
    m_message->setToolTip(QStringLiteral("Clique para copiar a mensagem"));
    m_message->installEventFilter(this);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 8);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // A question has m_yes and m_no but a null m_ok; the other kinds have only m_ok. showEvent()
    // and tick() rely on this split.
    if (kind == Question) {
        m_yes = MakeButton(QStringLiteral("&Sim"), 89, this);
        m_no = MakeButton(QStringLiteral("&Não"), 89, this);
        buttons->addWidget(m_yes);
        buttons->addWidget(m_no);
        connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
        connect(m_no, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        m_ok = MakeButton(QStringLiteral("&OK"), 97, this);
        buttons->addWidget(m_ok);
        connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(band);
    layout->addWidget(line);
    layout->addLayout(buttons);

    FitMessageDialog(this, m_message);

    // The timer is only prepared here; showEvent() starts it, so the countdown does not run before
    // the dialog is visible.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &MessageDialog::tick);
}

void MessageDialog::placeOnScreen() {
    CentreOnMainWindowOrScreen(this);
}

bool MessageDialog::run() {
    // A dialog replaces the wait notice of the step it reports on.
    if (g_waitNotice) {
        delete g_waitNotice.data();
        g_waitNotice = nullptr;
    }
    // A message shown from the tray brings the program back.
    if (QWidget *main = ApplicationMainWindow(); main && (main->isMinimized() || main->isHidden()))
        BringApplicationForward();
    // Comes after the main window has been brought back, because a hidden or minimised one is not
    // used for centring.
    placeOnScreen();
    QApplication::beep();
    return exec() == QDialog::Accepted;
}

// For a question, a default button of 1 selects yes and every other value selects no. The timeout
// applies only to dialogs with an OK button.
void MessageDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_kind == Question) {
        QPushButton *focus = m_defaultButton == 1 ? m_yes : m_no;
        focus->setDefault(true);
        focus->setFocus();
        return;
    }
    m_ok->setDefault(true);
    m_ok->setFocus();
    if (m_timeout > 0) {
        m_counter = 0;
        m_timer->start();
        // The first call is made at once, so the button shows the remaining time without waiting
        // for the first second to pass.
        tick();
    }
}

// Shows the time left, then counts. With a timeout of 3 the button shows 3, 2, 1 and 0 at seconds
// 0 to 3; on the fourth call the counter reaches 4, and the dialog closes as if OK had been
// pressed.
void MessageDialog::tick() {
    m_ok->setText(QStringLiteral("&OK (%1s)").arg(m_timeout - m_counter));
    ++m_counter;
    if (m_counter > m_timeout) {
        m_timer->stop();
        accept();
    }
}

bool MessageDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_message && event->type() == QEvent::MouseButtonRelease) {
        // Copies the text as displayed, including a heading added by DisplayText(). The beep
        // confirms the copy, and returning true ends the handling of the click.
        QApplication::clipboard()->setText(m_text);
        QApplication::beep();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The kind chooses only the picture here; no heading is added to errors as in MessageDialog.
ChoiceDialog::ChoiceDialog(MessageDialog::Kind kind, const QString &text, const QStringList &buttons,
                           const QString &checkCaption, int defaultButton, QWidget *parent)
    : QDialog(parent ? parent : ApplicationMainWindow()), m_defaultButton(defaultButton) {
    setObjectName(QStringLiteral("fmEscolha"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    QWidget *band = MessageBand(kind, PipesToLines(text), false, this, &m_message);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 8, 8);
    row->setSpacing(8);
    // With a blank caption m_check stays null, and checked() then reports false.
    if (!checkCaption.trimmed().isEmpty()) {
        m_check = new QCheckBox(checkCaption, this);
        m_check->setObjectName(QStringLiteral("cbTodos"));
        row->addWidget(m_check);
    }
    row->addStretch(1);
    for (const QString &caption : buttons) {
        auto *button = new QPushButton(caption, this);
        button->setMinimumSize(89, 30);
        button->setFixedHeight(30);
        button->setAutoDefault(true);
        // The number is taken before the button is appended, so the first button is 0. The lambda
        // captures it by value, which gives each button its own number.
        const int number = static_cast<int>(m_buttons.size());
        connect(button, &QPushButton::clicked, this, [this, number] {
            m_chosen = number;
            accept();
        });
        row->addWidget(button);
        m_buttons.append(button);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(band);
    layout->addWidget(line);
    layout->addLayout(row);
    FitMessageDialog(this, m_message);
}

bool ChoiceDialog::checked() const {
    return m_check && m_check->isChecked();
}

int ChoiceDialog::run() {
    if (g_waitNotice) {
        delete g_waitNotice.data();
        g_waitNotice = nullptr;
    }
    if (QWidget *main = ApplicationMainWindow(); main && (main->isMinimized() || main->isHidden()))
        BringApplicationForward();
    CentreOnMainWindowOrScreen(this);
    // Reset on every run, so closing the dialog by Escape or the title bar returns -1 even after
    // an earlier choice. The result of exec() is not needed, as the button's handler has stored
    // the number.
    m_chosen = -1;
    exec();
    return m_chosen;
}

void ChoiceDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // value() yields null for an index outside the list, so an out-of-range default leaves the
    // focus to Qt.
    if (QPushButton *focus = m_buttons.value(m_defaultButton)) {
        focus->setDefault(true);
        focus->setFocus();
    }
}

void MessageInfo(const QString &text, int timeoutSeconds) {
    MessageDialog(MessageDialog::Information, text, {}, timeoutSeconds).run();
}

void MessageInfoMono(const QString &text) {
    MessageDialog(MessageDialog::Information, text, {}, 0, 2, true).run();
}

void MessageError(const QString &text, const QString &title, int timeoutSeconds) {
    MessageDialog(MessageDialog::Error, text, title, timeoutSeconds).run();
}

bool MessageAsk(const QString &text, int defaultButton) {
    // Closing the question by Escape or the title bar counts as no.
    return MessageDialog(MessageDialog::Question, text, {}, 0, defaultButton).run();
}

// InputDialog reads the setting only while it is constructed; a dialog already open keeps its
// behaviour.
void SetUpperCaseInput(bool on) {
    g_upperCaseInput = on;
}

bool UpperCaseInput() {
    return g_upperCaseInput;
}

InputDialog::InputDialog(const QString &caption, const QString &message, const QString &initialValue,
                         const QString &mask, bool password, QWidget *parent)
    : QDialog(parent ? parent : ApplicationMainWindow()), m_mask(mask) {
    setObjectName(QStringLiteral("fmReadForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(caption.trimmed().isEmpty() ? QString::fromUtf8(ApplicationCaption) : caption);

    EditMask editMask = ParseEditMask(mask);
    m_dateMask = IsDateMask(editMask);
    QString initial = initialValue;
    if (m_dateMask && initial.contains(QLatin1Char('/'))) initial.remove(QLatin1Char('/'));
    if (!editMask.inputMask.isEmpty()) {
        // A formatted value ("11.222.333/0001-81") fills a mask without those
        // separators only with its letters and digits.
        QString fitting;
        // Characters found in the pattern are kept too, except for dates, so a mask with
        // separators accepts a formatted value. For "99999999999999;0" the example above becomes
        // "11222333000181".
        for (QChar c : initial)
            if (c.isLetterOrNumber() || (editMask.pattern.contains(c) && !m_dateMask)) fitting += c;
        initial = fitting;
    }

    auto *label = new QLabel(PipesToLines(message), this);
    label->setObjectName(QStringLiteral("lbMensagem"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("edTexto"));
    m_field->setAccessibleName(label->text());
    label->setBuddy(m_field);
    m_field->setFont(FixedFont(10));
    m_field->installEventFilter(this);
    if (password) MaskWithStars(m_field);
    if (!editMask.inputMask.isEmpty()) {
        QString qtMask = editMask.inputMask;
        // In a Qt input mask a leading ">" turns the letters after it into upper case. A pattern
        // with its own case directive is left to decide for itself.
        if (UpperCaseInput() && !editMask.hasCaseDirective) qtMask.prepend(QLatin1Char('>'));
        m_field->setInputMask(qtMask);
    } else if (UpperCaseInput()) {
        // textEdited is emitted for the user's edits but not for setText(), so the handler does
        // not call itself. setText() moves the caret to the end, hence the saved position.
        connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
            QString upper = text.toUpper();
            if (upper == text) return;
            int cursor = m_field->cursorPosition();
            m_field->setText(upper);
            m_field->setCursorPosition(cursor);
        });
    }
    // The text is set after the mask so that it is fitted to it. Without a mask it is converted
    // here, because the textEdited handler does not see it.
    m_field->setText(UpperCaseInput() && editMask.inputMask.isEmpty() ? initial.toUpper() : initial);

    auto *ok = m_ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    cancel->setAutoDefault(false);
    ok->setMinimumWidth(89);
    cancel->setMinimumWidth(89);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(label);
    layout->addWidget(m_field);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    QWidget *main = ApplicationMainWindow();
    int width = 420;
    // Takes 35 % of the available width, at most 650: a screen 1280 wide gives 448, one 1920 wide
    // gives 650 instead of 672.
    if (main && main->isVisible()) width = std::min(650, AvailableArea(main).width() * 35 / 100);
    resize(std::max(width, minimumSizeHint().width()), sizeHint().height());
}

QString InputDialog::value() const {
    if (m_mask.isEmpty()) return m_field->text();
    EditMask mask = ParseEditMask(m_mask);
    // text() leaves out the blanks, which would lose the positions of unfilled places; the
    // displayed text still has them.
    if (m_field->echoMode() == QLineEdit::Normal) return EditMaskValue(mask, m_field->displayText());
    // With hidden characters only text() is known: blanks removed, literals kept.
    QString text = m_field->text();
    // Removes the pattern's literals: with pattern "999-999" and saved literals off, "123-456"
    // becomes "123456". The characters in the string are mask codes, not literals, and are passed
    // over.
    if (!mask.saveLiterals)
        for (QChar c : mask.pattern)
            if (!QStringLiteral("09#LlAaCc<>\\").contains(c)) text.remove(c);
    return text;
}

void InputDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    CentreOnMainWindowOrScreen(this);
    m_field->setFocus();
    selectField();
}

// For a date, setting the caret also clears the selection, so typing starts at the first position
// of the mask.
void InputDialog::selectField() {
    m_field->selectAll();
    if (m_dateMask) m_field->setCursorPosition(0);
}

bool InputDialog::eventFilter(QObject *watched, QEvent *event) {
    // The window's activation moves the caret: select again once it has the focus.
    if (watched == m_field && event->type() == QEvent::FocusIn && !m_selectedOnFocus) {
        m_selectedOnFocus = true;
        QTimer::singleShot(0, this, &InputDialog::selectField);
    }
    return QDialog::eventFilter(watched, event);
}

QString InputLine(const QString &caption, const QString &message, const QString &initialValue,
                  const QString &mask, bool password) {
    InputDialog dialog(caption, message, initialValue, mask, password);
    // A cancelled dialog returns an empty string, which a caller testing isEmpty() cannot tell
    // from an empty answer that was accepted.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.value();
}

WaitNotice::WaitNotice(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fmAvisoForm"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    setFixedSize(387, 117);
    m_title = new QLabel(QString::fromUtf8(ApplicationCaption), this);
    m_title->setObjectName(QStringLiteral("lbTitulo"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = IconFont(9);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    // This height matches the 30 pixels used in paintEvent() and mousePressEvent(); the three must
    // change together.
    m_title->setFixedHeight(30);
    m_title->setCursor(Qt::SizeAllCursor);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lbAviso"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    QFont textFont = IconFont(10);
    textFont.setBold(true);
    m_text->setFont(textFont);
    m_text->setStyleSheet(QStringLiteral("color: #202020;"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    layout->addWidget(m_text, 1);
}

void WaitNotice::setText(const QString &text) {
    m_text->setText(PipesToLines(text));
}

QString WaitNotice::text() const {
    return m_text->text();
}

// The whole area is filled blue first, then the body is painted over it. At 387 by 117 the body is
// 385 by 86, which leaves the caption and a border one pixel wide.
void WaitNotice::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NoticeBlue);
    painter.fillRect(rect().adjusted(1, 30, -1, -1), NoticeBody);
}

// Only a left press in the caption starts a drag. The labels do not consume the press, so it
// arrives here in the notice's own coordinates.
void WaitNotice::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && event->position().y() < 30) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void WaitNotice::mouseMoveEvent(QMouseEvent *event) {
    if (m_dragging) move(event->globalPosition().toPoint() - m_dragOffset);
}

void WaitNotice::mouseReleaseEvent(QMouseEvent *) {
    m_dragging = false;
}

// An existing notice is reused with the new text and centred again, so repeated calls do not stack
// windows.
void ShowWaitNotice(const QString &text) {
    if (!g_waitNotice) g_waitNotice = new WaitNotice;
    g_waitNotice->setText(text);
    CentreOnMainWindowOrScreen(g_waitNotice);
    g_waitNotice->show();
    g_waitNotice->raise();
    // Lets the notice appear and paint even if the caller goes straight on with long work. User
    // input is held back, so no click or key can start another action in the middle of it.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// May be called without an open notice; the main window is then still raised.
void CloseWaitNotice() {
    if (g_waitNotice) {
        g_waitNotice->close();
        delete g_waitNotice.data();
        g_waitNotice = nullptr;
    }
    // Back to the window the notice stood over; a window in the tray stays there.
    RaiseApplicationMainWindowIfShown();
}

// Null when no notice exists. The pointer should not be kept, since running a message or choice
// dialog deletes the notice.
WaitNotice *CurrentWaitNotice() {
    return g_waitNotice.data();
}

} // namespace rz
