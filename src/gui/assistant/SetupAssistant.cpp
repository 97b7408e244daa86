/*
 * Runs the assistant as a modal dialog: a stack of pages, a side list that mirrors the position,
 * and buttons that move between steps. next() is the one path that stores a page: it checks the
 * page shown, lets it write into the shared Tdm, commits, and only then moves on. finish() goes
 * through next() as well, while back() and reject() leave the page unstored. Pages announce
 * background work through busyChanged, and while one is busy, moving, finishing and closing are
 * refused.
 */
#include "assistant/SetupAssistant.h"

#include "assistant/ContentStep.h"
#include "assistant/CustomerStep.h"
#include "assistant/DestinationStep.h"
#include "assistant/NotificationStep.h"
#include "assistant/ScheduleStep.h"
#include "assistant/SummaryStep.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/UiHelpers.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace rz {

namespace {
const QColor CurrentStepBack(214, 234, 248);
} // namespace

QString SetupAssistant::Title() {
    return QStringLiteral("Assistente de configuração");
}

SetupAssistant::SetupAssistant(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : QDialog(parent), m_dm(dm) {
    setObjectName(QStringLiteral("fmAssistente"));
    setWindowTitle(Title());
    setAccessibleName(Title());
    setModal(true);
    resize(780, 600);

    // The order must match the Step enum: page() and showStep() index this vector with it, and the
    // typed accessors cast by it without a check.
    m_pages = {new CustomerStep(dm, hooks, this),     new ContentStep(dm, hooks, this),
               new DestinationStep(dm, hooks, this),  new ScheduleStep(dm, hooks, this),
               new NotificationStep(dm, hooks, this), new SummaryStep(dm, hooks, this)};

    m_steps = new QListWidget(this);
    m_steps->setObjectName(QStringLiteral("lbPassos"));
    m_steps->setAccessibleName(QStringLiteral("Passos"));
    m_steps->setFrameShape(QFrame::NoFrame);
    m_steps->setFixedWidth(170);
    m_steps->setFocusPolicy(Qt::NoFocus);
    m_steps->setSelectionMode(QAbstractItemView::NoSelection);
    m_steps->setStyleSheet(QStringLiteral("QListWidget::item { padding: 6px 6px; }"));
    QPalette listPalette = m_steps->palette();
    listPalette.setColor(QPalette::Base, listPalette.color(QPalette::Window));
    m_steps->setPalette(listPalette);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pcPassos"));
    for (AssistantPage *page : m_pages) {
        // Giving the list as parent also adds the item to it. count() is read before that happens,
        // so the first page is numbered 1.
        auto *item = new QListWidgetItem(
            QStringLiteral(" %1. %2").arg(m_steps->count() + 1).arg(page->caption()), m_steps);
        item->setData(Qt::AccessibleTextRole, page->caption());
        item->setFlags(Qt::ItemIsEnabled); // the list follows the steps
        m_stack->addWidget(page);
        // Both the start and the end of a page's background work pass through here, which locks
        // the buttons and later releases them.
        connect(page, &AssistantPage::busyChanged, this, &SetupAssistant::updateButtons);
    }

    m_back = new QPushButton(QStringLiteral("< &Voltar"), this);
    m_back->setObjectName(QStringLiteral("bVoltar"));
    m_next = new QPushButton(QStringLiteral("&Avançar >"), this);
    m_next->setObjectName(QStringLiteral("bAvancar"));
    m_finish = new QPushButton(QStringLiteral("&Concluir"), this);
    m_finish->setObjectName(QStringLiteral("bConcluir"));
    m_cancel = new QPushButton(QStringLiteral("Ca&ncelar"), this);
    m_cancel->setObjectName(QStringLiteral("bCancelar"));
    for (QPushButton *button : {m_back, m_next, m_finish, m_cancel}) {
        // The default button is chosen in updateButtons() alone; auto-default would let whichever
        // button has the focus take its place.
        button->setAutoDefault(false);
        button->setMinimumWidth(110);
    }
    connect(m_back, &QPushButton::clicked, this, &SetupAssistant::back);
    connect(m_next, &QPushButton::clicked, this, &SetupAssistant::next);
    connect(m_finish, &QPushButton::clicked, this, &SetupAssistant::finish);
    connect(m_cancel, &QPushButton::clicked, this, &SetupAssistant::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addSpacing(12);
    buttons->addWidget(m_cancel);

    LayOutSideListWindow(
        this,
        MakeTitleBand(
            this, Title(),
            QStringLiteral(
                "Alguns passos deixam o backup pronto. O que for informado é gravado a cada passo.")),
        m_steps, m_stack, buttons);

    // This comes last because showStep() uses the list, the stack and the buttons created above.
    showStep(Customer);
}

int SetupAssistant::currentStep() const {
    return m_stack->currentIndex();
}

// at() throws for a value outside the pages, such as StepCount.
AssistantPage *SetupAssistant::page(Step step) const {
    return m_pages.at(static_cast<std::size_t>(step));
}

CustomerStep *SetupAssistant::customerStep() const {
    return static_cast<CustomerStep *>(page(Customer));
}
ContentStep *SetupAssistant::contentStep() const {
    return static_cast<ContentStep *>(page(Content));
}
DestinationStep *SetupAssistant::destinationStep() const {
    return static_cast<DestinationStep *>(page(Destination));
}
ScheduleStep *SetupAssistant::scheduleStep() const {
    return static_cast<ScheduleStep *>(page(Schedule));
}
NotificationStep *SetupAssistant::notificationStep() const {
    return static_cast<NotificationStep *>(page(Notification));
}
SummaryStep *SetupAssistant::summaryStep() const {
    return static_cast<SummaryStep *>(page(Summary));
}

// The step is not range-checked here. Callers keep it between Customer and Summary: next() stops
// at the last step and back() at the first.
void SetupAssistant::showStep(int step) {
    m_stack->setCurrentIndex(step);
    for (int i = 0; i < m_steps->count(); ++i) {
        QListWidgetItem *item = m_steps->item(i);
        QFont font = item->font();
        font.setBold(i == step);
        item->setFont(font);
        item->setBackground(i == step ? CurrentStepBack : QColor(Qt::transparent));
    }
    // The page refreshes itself before the focus is placed, because enter() can enable or disable
    // controls and the search below skips disabled ones.
    m_pages[static_cast<std::size_t>(step)]->enter();
    updateButtons();
    // The first field of the step takes the keys.
    for (QWidget *child : m_stack->currentWidget()->findChildren<QWidget *>()) {
        // isHidden() tells whether a widget was hidden on purpose. isVisible() would not do: on
        // the call from the constructor the dialog is not on screen yet, so it would be false for
        // every child.
        if (child->focusPolicy() & Qt::TabFocus && child->isEnabled() && !child->isHidden()) {
            child->setFocus();
            break;
        }
    }
    emit stepShown(step);
}

bool SetupAssistant::busy() const {
    for (const AssistantPage *page : m_pages)
        if (page->busy()) return true;
    return false;
}

// Derives the whole button state from the current step and busy(), so it can be called at any
// time. On the summary "Concluir" takes both the place of "Avançar" and its role as the default
// button.
void SetupAssistant::updateButtons() {
    const int step = currentStep();
    const bool last = step == Summary;
    const bool idle = !busy();
    m_back->setEnabled(idle && step > Customer);
    m_next->setVisible(!last);
    m_next->setEnabled(idle);
    m_finish->setVisible(last);
    m_finish->setEnabled(idle);
    m_cancel->setEnabled(idle);
    (last ? m_finish : m_next)->setDefault(true);
    (last ? m_next : m_finish)->setDefault(false);
}

void SetupAssistant::commit() {
    try {
        m_dm.PostConfig();
        m_dm.Commit();
    } catch (...) {
        // Nothing half-stored stays in the open transaction.
        m_dm.Rollback();
        // The exception goes on to the caller, so next() never reaches showStep() and the same
        // page stays in view.
        throw;
    }
    // The export runs only after a successful commit, so values that were rolled back do not reach
    // it.
    m_dm.ExportTables();
}

// The check comes before store(), so a refused page leaves the configuration untouched. On the
// summary it commits and returns true without moving, which finish() relies on.
bool SetupAssistant::next() {
    if (busy()) return false;
    AssistantPage *shown = m_pages[static_cast<std::size_t>(currentStep())];
    const AssistantPage::Problem problem = shown->check();
    if (!problem.none()) {
        MessageError(problem.message);
        if (problem.focus) problem.focus->setFocus();
        return false;
    }
    shown->store();
    commit();
    if (currentStep() < Summary) showStep(currentStep() + 1);
    return true;
}

// What was typed on the page being left reaches the configuration only if next() is later used on
// that page.
void SetupAssistant::back() {
    if (busy() || currentStep() == Customer) return;
    showStep(currentStep() - 1);
}

void SetupAssistant::finish() {
    // The summary has nothing to store, but next() still commits. If it returns false or throws,
    // the dialog stays open and no first backup is requested.
    if (busy() || currentStep() != Summary || !next()) return;
    m_runFirstBackup = summaryStep()->runNowRequested();
    accept();
}

// The dialog must outlive a page's background work, whose callback still uses the page's widgets.
// The rollback reaches only what is uncommitted; steps passed with next() are already committed.
void SetupAssistant::reject() {
    if (busy()) return;
    m_dm.Rollback();
    QDialog::reject();
}

// QDialog's handler calls reject() for a visible dialog, so the close box rolls back just as
// "Cancelar" does.
void SetupAssistant::closeEvent(QCloseEvent *event) {
    if (busy()) return event->ignore();
    QDialog::closeEvent(event);
}

// The keypad modifier is let through because Enter on the numeric keypad carries it; with Ctrl,
// Alt or Shift held, the key goes straight to QDialog.
void SetupAssistant::keyPressEvent(QKeyEvent *event) {
    // Enter in a field moves on, as the default button does; on another
    // button it presses that button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // With auto-default off, QDialog would press the default button whatever has the focus:
        // Enter on "< Voltar" would move forward. So a focused button is clicked here.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// Blocks until the dialog closes and reads the answer while the dialog still exists.
// runFirstBackup is true only together with finished.
SetupAssistantOutcome RunSetupAssistant(Tdm &dm, QWidget *parent, const SettingsWindowHooks &hooks) {
    SetupAssistant assistant(dm, hooks, parent);
    SetupAssistantOutcome outcome;
    outcome.finished = assistant.exec() == QDialog::Accepted;
    outcome.runFirstBackup = outcome.finished && assistant.firstBackupRequested();
    return outcome;
}

} // namespace rz
