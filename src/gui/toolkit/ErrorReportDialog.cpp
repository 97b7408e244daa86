/*
 * Builds a fixed-size, frameless modal dialog that shows an error's text in a read-only memo and
 * asks whether to send it. The constructor lays out a caption band, the memo and two answers;
 * run() places the dialog, blocks in exec() and turns the result into a bool. One event filter,
 * installed on the band and on the memo's viewport, handles both dragging and copying. Nothing is
 * sent from here: acting on the answer is left to the caller of run().
 */
#include "toolkit/ErrorReportDialog.h"

#include "toolkit/BaseWindow.h"
#include "toolkit/Fonts.h"
#include "toolkit/UiHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace rz {

namespace {

constexpr int DialogWidth = 566;
constexpr int DialogHeight = 395;

// The accessible name drops the mnemonic's ampersand and the padding, so " &Sim " is announced as
// "Sim".
QPushButton *AnswerButton(const QString &caption, QWidget *parent) {
    auto *button = new QPushButton(caption, parent);
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')).trimmed());
    button->setMinimumSize(89, 30);
    return button;
}

} // namespace

// The CR LF pairs must be replaced before the lone CRs; the other way round each pair would become
// two line breaks. "a\r\nb\rc" gives "a\nb\nc". With an empty extraText the result still ends in
// two line breaks.
QString ErrorReportDialog::MemoText(const QString &message, const QString &extraText) {
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text + QStringLiteral("\n\n") + extraText;
}

ErrorReportDialog::ErrorReportDialog(const QString &message, const QString &extraText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmMasterException"));
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    setFixedSize(DialogWidth, DialogHeight);

    // The frameless window draws its own caption: a band in the selection
    // colour that moves the window when dragged.
    m_band = new QWidget(this);
    m_band->setObjectName(QStringLiteral("pnTitulo"));
    m_band->setAutoFillBackground(true);
    m_band->setBackgroundRole(QPalette::Highlight);
    m_band->setForegroundRole(QPalette::HighlightedText);
    m_band->setFixedHeight(30);
    // From here on eventFilter() can be called while the constructor is still running, before
    // m_memo exists. The caption label does not consume mouse presses, so a press on the text also
    // reaches the band and starts a drag.
    m_band->installEventFilter(this);
    auto *caption = new QLabel(QStringLiteral("  ") + QString::fromUtf8(ApplicationCaption), m_band);
    caption->setObjectName(QStringLiteral("lbTitulo"));
    caption->setForegroundRole(QPalette::HighlightedText);
    QFont captionFont = IconFont(10);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    m_close = new QToolButton(m_band);
    m_close->setObjectName(QStringLiteral("imgFechar"));
    m_close->setIcon(QIcon(QStringLiteral(":/icons/close.svg")));
    m_close->setIconSize(QSize(20, 20));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setAccessibleName(QStringLiteral("Fechar"));
    m_close->setToolTip(QStringLiteral("Fechar"));
    // The cross gives the same result as the second answer: run() returns false.
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    auto *bandLayout = new QHBoxLayout(m_band);
    bandLayout->setContentsMargins(0, 0, 6, 0);
    bandLayout->addWidget(caption, 1);
    bandLayout->addWidget(m_close);

    auto *heading = new QLabel(QStringLiteral("Erro do Sistema"), this);
    heading->setObjectName(QStringLiteral("lbErro"));
    QFont headingFont = IconFont(14);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    auto *apology =
        new QLabel(QStringLiteral("Desculpe por este transtorno, mas o sistema retornou um erro e "
                                  "pedimos, se possível, que envie este relatório para que possamos "
                                  "resolver o problema."),
                   this);
    apology->setObjectName(QStringLiteral("lbDesculpe"));
    apology->setWordWrap(true);
    auto *memoCaption = new QLabel(QStringLiteral("Mensagem de erro:"), this);
    memoCaption->setObjectName(QStringLiteral("lbMensagem"));
    m_memo = new QPlainTextEdit(MemoText(message, extraText), this);
    m_memo->setObjectName(QStringLiteral("mmErro"));
    m_memo->setAccessibleName(QStringLiteral("Mensagem de erro"));
    m_memo->setReadOnly(true);
    m_memo->setFont(FixedFont(9));
    // Without focus, a click that copies the text leaves the keyboard focus on the answer buttons.
    m_memo->setFocusPolicy(Qt::NoFocus);
    // The viewport, not the QPlainTextEdit itself, is the widget under the mouse, so both the
    // cursor and the event filter go there.
    m_memo->viewport()->setCursor(Qt::PointingHandCursor);
    m_memo->setToolTip(QStringLiteral("Clique para copiar a mensagem"));
    m_memo->viewport()->installEventFilter(this);
    memoCaption->setBuddy(m_memo);
    auto *question = new QLabel(QStringLiteral("Enviar esta mensagem de erro ao desenvolvedor?"), this);
    question->setObjectName(QStringLiteral("lbPergunta"));
    QFont questionFont = question->font();
    questionFont.setBold(true);
    question->setFont(questionFont);

    m_yes = AnswerButton(QStringLiteral(" &Sim "), this);
    m_yes->setObjectName(QStringLiteral("btSim"));
    m_yes->setDefault(true);
    m_no = AnswerButton(QStringLiteral(" &Não "), this);
    m_no->setObjectName(QStringLiteral("btNao"));
    connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_no, &QPushButton::clicked, this, &QDialog::reject);

    auto *answers = new QHBoxLayout;
    answers->setSpacing(8);
    answers->addWidget(question, 1);
    answers->addWidget(m_yes);
    answers->addWidget(m_no);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 10, 12, 12);
    body->setSpacing(8);
    body->addWidget(heading);
    body->addWidget(apology);
    body->addWidget(memoCaption);
    body->addWidget(m_memo, 1);
    body->addLayout(answers);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_band);
    layout->addLayout(body, 1);
}

// A hidden or minimised main window gives no usable area to centre over, so the screen is used
// then, as it is when there is no main window. Only accept() gives true; the cross, the second
// answer and Escape all end in reject() and give false.
bool ErrorReportDialog::run() {
    QWidget *main = ApplicationMainWindow();
    if (main && main->isVisible() && !main->isMinimized())
        CentreOverMainWindow(this);
    else
        CentreOnScreen(this);
    return exec() == QDialog::Accepted;
}

void ErrorReportDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Focus is set at each showing, so that Enter or Space answers with m_yes unless the user
    // moves first.
    m_yes->setFocus(Qt::OtherFocusReason);
}

// The null check on m_memo covers events of the band that arrive during construction.
bool ErrorReportDialog::eventFilter(QObject *watched, QEvent *event) {
    if (m_memo && watched == m_memo->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The whole text is copied whatever the mouse button. Returning false lets the memo handle
        // the release as usual.
        QApplication::clipboard()->setText(m_memo->toPlainText());
        return false;
    }
    if (watched == m_band) {
        // Only the mouse events below are QMouseEvents.
        const auto mouse = [event] { return static_cast<QMouseEvent *>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse()->button() == Qt::LeftButton) {
                m_dragging = true;
                // Keeps the distance from the window's corner to the pointer. Window at (400,
                // 300), press at (500, 310): the offset is (100, 10), and a move to (520, 330)
                // puts the corner at (420, 320).
                m_dragOffset = mouse()->globalPosition().toPoint() - frameGeometry().topLeft();
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (m_dragging) {
                move(mouse()->globalPosition().toPoint() - m_dragOffset);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            // Clears the flag on release of any button and lets the event go on to the base class,
            // so later moves no longer shift the window.
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace rz
