#pragma once
// The assistant's last step: what was stored, in the office's words, and
// the choice of making the first backup as soon as the assistant closes.
#include "assistant/AssistantPage.h"

class QCheckBox;
class QFormLayout;
class QLabel;

namespace rz {

class SummaryStep : public AssistantPage {
    Q_OBJECT
public:
    SummaryStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    // "Fazer o primeiro backup agora" (ticked unless the configuration still cannot run).
    QCheckBox *runNowBox() const { return m_runNow; }
    bool runNowRequested() const;
    // The line of a summary item ("Cliente", "Conteúdo", "Destino", "Backups antigos", "Horários", "E-mail").
    QLabel *line(const QString &item) const;
    // What still keeps a backup from running (empty when nothing does).
    QLabel *problemLabel() const { return m_problem; }

    Problem check() override { return {}; }
    void store() override {}
    void enter() override;

private:
    QFormLayout *m_form = nullptr;
    QLabel *m_problem = nullptr;
    QCheckBox *m_runNow = nullptr;
};

} // namespace rz
