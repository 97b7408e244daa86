/*
 * Shows four masked time fields filled from Hora1 to Hora4 and writes them back in the same order.
 * Both check() and store() read the fields through timeValue(), so the text that is validated is
 * the text that is stored. check() judges the four together and looks at them singly only to
 * choose the field that gets the focus.
 */
#include "assistant/ScheduleStep.h"

#include "settings/Validation.h"
#include "toolkit/EditMask.h"
#include "toolkit/Text.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace rz {

namespace {
// The settings window's mask of the times.
const char *const TimeMask = "99:99;1;_";
} // namespace

ScheduleStep::ScheduleStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(dm, hooks, QStringLiteral("Quando"), QStringLiteral("Horários"),
                    QStringLiteral("O backup é feito sozinho nestes horários, enquanto o sistema estiver "
                                   "aberto. Deixe em branco os horários que não quiser usar."),
                    parent) {
    auto *group = new QGroupBox(QStringLiteral("HORÁRIOS PARA REALIZAÇÃO DE BACKUP"), this);
    auto *form = new QFormLayout(group);
    // The position in this array ties a field to its setting: i = 2 gives "Horário 3", eHORA3 and
    // Hora3. store() has to list the settings in the same order.
    const std::string *stored[] = {&m_dm.Config.Hora1, &m_dm.Config.Hora2, &m_dm.Config.Hora3,
                                   &m_dm.Config.Hora4};
    const EditMask mask = ParseEditMask(QString::fromLatin1(TimeMask));
    for (int i = 0; i < 4; ++i) {
        const QString caption = QStringLiteral("Horário %1").arg(i + 1);
        auto *edit = new QLineEdit(group);
        edit->setObjectName(QStringLiteral("eHORA%1").arg(i + 1));
        edit->setAccessibleName(caption);
        edit->setInputMask(mask.inputMask);
        edit->setText(QString::fromStdString(*stored[i]));
        edit->setFixedWidth(70);
        m_times[static_cast<std::size_t>(i)] = edit;
        form->addRow(caption, edit);
    }
    body()->addWidget(group);
    body()->addStretch(1);
}

// displayText() keeps the blanks of the mask, which text() would strip, so a partly filled time
// keeps its digits in place.
QString ScheduleStep::timeValue(int index) const {
    return EditMaskValue(ParseEditMask(QString::fromLatin1(TimeMask)), timeField(index)->displayText());
}

AssistantPage::Problem ScheduleStep::check() {
    std::array<std::string, 4> times;
    for (int i = 0; i < 4; ++i)
        times[static_cast<std::size_t>(i)] = timeValue(i).toStdString();
    if (SchedulesValid(times[0], times[1], times[2], times[3])) return {};
    // The first time that is set and wrong; with none set, the first field.
    QLineEdit *focus = m_times[0];
    for (int i = 0; i < 4; ++i) {
        const std::string &t = times[static_cast<std::size_t>(i)];
        // Each time is tried alone, with the other three empty; unset ones and "00:00" are passed
        // over. If only the third is refused, the loop stops at i = 2 and m_times[2] gets the
        // focus. If none is refused alone, the first field keeps it.
        if (IsBlankOrZeros(t) || t == "00:00" || SchedulesValid(t, "", "", "")) continue;
        focus = m_times[static_cast<std::size_t>(i)];
        break;
    }
    return {QString::fromUtf8(msg::BadSchedules), focus};
}

// Changes only the configuration in memory; the assistant commits it right after this returns.
void ScheduleStep::store() {
    std::string *stored[] = {&m_dm.Config.Hora1, &m_dm.Config.Hora2, &m_dm.Config.Hora3, &m_dm.Config.Hora4};
    for (int i = 0; i < 4; ++i)
        *stored[i] = timeValue(i).toStdString();
}

} // namespace rz
