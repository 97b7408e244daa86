#pragma once
// What an archive holds, as the "Restaurar" page's tree shows it: a group for
// each kind the archive has ("Pastas", "Arquivos avulsos", "Bancos de dados")
// and in it the folders and files by the paths the office knows — the chain
// of folders above a backed-up folder shown as one node
// ("/home/ana/Documentos") — with sizes (a folder's: the files it holds) and
// dates, folders first, then by name. Every file and folder has a tick; a
// folder's tick is partial while only part of what it holds is ticked.
//
// A search marks the nodes whose name holds the text (their path, when the
// text holds a "/"), the folders above them and what lies in them; ticking
// while a search is on ticks only what it shows.
//
// The tree is built off the GUI thread (ArchiveTree::Build, a plain value)
// and moved into the model, which the view only asks for the rows it shows:
// an archive of tens of thousands of entries opens at once.
#include "app/ArchiveContents.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <vector>

namespace rz {

struct ArchiveTree {
    enum class NodeKind { Root, Group, Folder, File, Dump, Special };
    struct Node {
        int parent = -1;
        int row = 0;               // among the parent's children
        std::vector<int> children; // folders first, then by name
        QString name;
        QString path; // as the office knows it ("/home/ana/Docs", "BD/LOJA0.bak")
        NodeKind kind = NodeKind::Folder;
        TArchiveEntryKind group = TArchiveEntryKind::FolderContent;
        int entry = -1;          // in entries; -1 for a folder the archive keeps no entry of
        std::int64_t size = 0;   // a folder's: of the files below it
        std::int64_t leaves = 0; // tickable entries at or below it (files, empty folders)
        std::int64_t ticked = 0; // of those, ticked
        bool matches = false;    // the search's text is in its name (or path)
        bool shown = true;       // the search shows it
        bool merged = false;     // taken into the node above it (a chain of folders): not in the tree
    };
    std::vector<Node> nodes; // nodes[0] is the invisible root; a node's parent comes before it
    std::vector<TArchiveEntry> entries;
    std::int64_t fileCount = 0, totalBytes = 0;
    int dumpCount = 0;

    static ArchiveTree Build(TArchiveContents contents);
};

class ArchiveTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, DateColumn, ColumnCount };
    enum Role {
        PathRole = Qt::UserRole + 1, // the path as the office knows it
        KindRole,                    // ArchiveTree::NodeKind
        NodeRole,                    // the node's number in the tree
    };
    static QString ColumnTitle(int column);

    explicit ArchiveTreeModel(QObject *parent = nullptr);

    void setTree(ArchiveTree tree);
    void clear();
    const ArchiveTree &tree() const { return m_tree; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The node of an index (0, the root, for an invalid one) and back.
    int nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(int node, int column = NameColumn) const;
    // The node shown with this path (the group's title for a group), or an invalid index.
    QModelIndex indexOfPath(const QString &path) const;

    // Marks what the search shows; returns how many nodes match. An empty
    // text shows everything. The view's filter reads isShown.
    int setSearch(const QString &text);
    QString searchText() const { return m_search; }
    bool isShown(int node) const;

    void setTicked(const QModelIndex &index, bool ticked);
    void setAllTicked(bool ticked);
    // What a restore of the ticks takes: the central-directory index of every
    // ticked file and of every folder whose contents are all ticked.
    std::vector<std::uint64_t> tickedEntries() const;
    std::int64_t tickedFiles() const;
    std::int64_t tickedBytes() const;

signals:
    // A tick changed (one or many).
    void ticksChanged();

private:
    void applyTicks(int node, bool ticked);

    ArchiveTree m_tree;
    QString m_search;
    QIcon m_folderIcon, m_fileIcon, m_dumpIcon, m_groupIcons[3];
};

} // namespace rz
