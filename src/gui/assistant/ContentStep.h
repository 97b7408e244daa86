#pragma once
// The assistant's "what to back up" step: the folders (through the
// program's folder chooser), the single files and the databases (through
// the database entry dialog) of the backup, each list with its add and
// remove buttons. The lists change in the open transaction, committed when
// the user moves on.
#include "assistant/AssistantPage.h"
#include "settings/ContentListModel.h"

#include <map>

class QPushButton;
class QTableView;

namespace rz {

class ContentStep : public AssistantPage {
    Q_OBJECT
public:
    ContentStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    QTableView *list(TLista list) const { return m_lists.at(list).view; }
    ContentListModel *model(TLista list) const { return m_lists.at(list).model; }
    QPushButton *addButton(TLista list) const { return m_lists.at(list).add; }
    QPushButton *removeButton(TLista list) const { return m_lists.at(list).remove; }
    // The active entries of the three lists.
    int activeCount() const;

    Problem check() override;
    void store() override {} // the lists are the tables themselves
    void enter() override;

public slots:
    void addFolder();
    void addFiles();
    void addDatabase();
    void removeSelected(TLista list);

private:
    struct List {
        ContentListModel *model = nullptr;
        QTableView *view = nullptr;
        QPushButton *add = nullptr;
        QPushButton *remove = nullptr;
    };
    QWidget *buildList(TLista list, const QString &caption, const QString &addCaption,
                       const QString &removeCaption);
    void reload(TLista list, std::optional<std::int64_t> select = std::nullopt);

    std::map<TLista, List> m_lists;
};

} // namespace rz
