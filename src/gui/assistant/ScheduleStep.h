#pragma once
// The assistant's "when" step: the four times of the day at which the
// backup runs by itself, filled in with the stored ones.
#include "assistant/AssistantPage.h"

#include <array>

class QLineEdit;

namespace rz {

class ScheduleStep : public AssistantPage {
    Q_OBJECT
public:
    ScheduleStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    // HORA1..HORA4 (index 0..3).
    QLineEdit *timeField(int index) const { return m_times.at(static_cast<std::size_t>(index)); }
    // The time a field holds as it is stored ("hh:mm", blanks left as "  :  ").
    QString timeValue(int index) const;

    Problem check() override;
    void store() override;

private:
    std::array<QLineEdit *, 4> m_times{};
};

} // namespace rz
