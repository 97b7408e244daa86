/*
 * Shows the stored configuration as labelled lines and offers to make the first backup. The
 * constructor creates an empty label for each entry of Items, and enter() fills them whenever the
 * page comes into view, so changes made in earlier steps show up. The two are linked by object
 * name, "lbResumo" plus the item's text, through which line() finds a label.
 */
#include "assistant/SummaryStep.h"

#include "app/RunProcedure.h"
#include "engine/Retention.h"
#include "settings/Validation.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace rz {

namespace {

// These texts serve as captions and also as lookup keys. The names passed to show() in enter()
// must match them letter for letter, or line() finds no label and returns null.
const char *const Items[] = {"Cliente", "Conteúdo", "Destino", "Backups antigos", "Horários", "E-mail"};

// Count(1, "pasta", "pastas") gives "1 pasta"; zero takes the plural, "0 pastas".
QString Count(std::size_t n, const char *one, const char *many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

// A template because folders, files and databases come as separate row lists; it needs only an
// Ativo member. Three rows with one switched off count as 2.
template <typename Rows> std::size_t ActiveRows(const Rows &rows) {
    std::size_t n = 0;
    for (const auto &row : rows)
        n += row.Ativo ? 1 : 0;
    return n;
}

} // namespace

SummaryStep::SummaryStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(dm, hooks, QStringLiteral("Resumo"), QStringLiteral("Resumo"),
                    QStringLiteral("As configurações abaixo já estão gravadas. Elas podem ser mudadas a "
                                   "qualquer momento em Configurações do sistema."),
                    parent) {
    m_form = new QFormLayout;
    m_form->setVerticalSpacing(8);
    for (const char *item : Items) {
        const QString caption = QString::fromUtf8(item);
        auto *value = new QLabel(this);
        value->setObjectName(QStringLiteral("lbResumo") + caption);
        value->setWordWrap(true);
        // Names and paths come from the user; as plain text, a "<" in them is shown and not read
        // as markup.
        value->setTextFormat(Qt::PlainText);
        value->setAccessibleDescription(caption);
        auto *label = new QLabel(caption + QLatin1Char(':'), this);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        m_form->addRow(label, value);
    }
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("lbResumoProblema"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c0392b; font-weight: bold;"));
    m_problem->hide();
    m_runNow = new QCheckBox(QStringLiteral("Fazer o primeiro backup agora"), this);
    m_runNow->setObjectName(QStringLiteral("ckBackupAgora"));
    m_runNow->setChecked(true);
    body()->addLayout(m_form);
    body()->addSpacing(8);
    body()->addWidget(m_problem);
    body()->addStretch(1);
    body()->addWidget(m_runNow);
}

QLabel *SummaryStep::line(const QString &item) const {
    return findChild<QLabel *>(QStringLiteral("lbResumo") + item);
}

// A disabled box keeps its tick, so the tick alone would ask for a backup that cannot run yet.
bool SummaryStep::runNowRequested() const {
    return m_runNow->isEnabled() && m_runNow->isChecked();
}

void SummaryStep::enter() {
    const TConfigRow &c = m_dm.Config;
    auto show = [this](const char *item, const QString &text) {
        QLabel *value = line(QString::fromUtf8(item));
        value->setText(text);
        // The accessible name follows the value, while the caption stays in the description set by
        // the constructor.
        value->setAccessibleName(text);
    };
    show("Cliente", QString::fromStdString(c.Nome + " (" + c.Cnpj + "), backups com o nome " + c.BackNome));
    show("Conteúdo", Count(ActiveRows(m_dm.Pastas()), "pasta", "pastas") + QStringLiteral(", ") +
                         Count(ActiveRows(m_dm.Arquivos()), "arquivo", "arquivos") + QStringLiteral(", ") +
                         Count(ActiveRows(m_dm.Bancos()), "banco de dados", "bancos de dados"));
    QString destination = QString::fromStdString(c.LocalPasta);
    if (c.BackEnviar) destination += QStringLiteral(" e a nuvem");
    show("Destino", destination);
    // With LocalApagar off this text stands. With LocalDias at 30 and a minimum of 5 it becomes
    // "apagados com 30 dia(s); os 5 mais recentes sem erros ficam sempre", and the calendar
    // versions are appended only when they are on.
    QString retention = QStringLiteral("nunca apagados");
    if (c.LocalApagar) {
        retention = QStringLiteral("apagados com %1 dia(s); os %2 mais recentes sem erros ficam sempre")
                        .arg(c.LocalDias)
                        .arg(KeepMinimum(ProgramIni()));
        const TCalendarVersions versions = CalendarVersions(ProgramIni());
        if (versions.On())
            retention += QStringLiteral("; ") + QString::fromStdString(CalendarVersionsText(
                                                    versions.daily, versions.weekly, versions.monthly));
    }
    show("Backups antigos", retention);
    const std::string times = HorariosText(c);
    show("Horários", times.empty() ? QStringLiteral("nenhum") : QString::fromStdString(times));
    show("E-mail", c.EmailEnviar ? QString::fromStdString(c.EmailPara) : QStringLiteral("não enviar"));

    // One text drives both the red line and the checkbox: empty hides the line and enables the
    // box. Only the enabled state changes, so the user's tick is still there after going back,
    // mending the problem and returning.
    const QString problem = QString::fromStdString(WhyBackupCannotRunYet(c, ActiveFolders(m_dm)));
    m_problem->setText(problem);
    m_problem->setAccessibleName(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_runNow->setEnabled(problem.isEmpty());
}

} // namespace rz
