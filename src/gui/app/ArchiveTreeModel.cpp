/*
 * Turns an archive's flat list of entries into a tree and serves it to Qt's views with name, size
 * and date columns, tick boxes and a search. The nodes lie in one vector and refer to each other
 * by number; that number is also the internal id of a model index, and 0 is the root, which has no
 * index. A node comes after its parent, so a backward pass totals children before parents and a
 * forward pass hands marks down. Folders merged into the one above stay in the vector, out of
 * reach of the views, and passes over all nodes must allow for them. Ticks are kept as counts of
 * leaves, which a search limits to the nodes it shows.
 */
#include "app/ArchiveTreeModel.h"

#include "toolkit/Encoding.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rz {

namespace {

using Node = ArchiveTree::Node;
using NodeKind = ArchiveTree::NodeKind;

// A name as stored: UTF-8 when it is, else the bytes of an old file server's
// code page (Windows-1252).
QString Shown(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromStdString(Win1252ToUtf8(bytes));
}

// "home/ana/a.txt" gives "a.txt". The result is a view into the argument and lives no longer than
// its text.
std::string_view LastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "home/ana/a.txt" gives "home/ana", and "a.txt" gives an empty view, which stands for the top of
// the group.
std::string_view FolderPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The number indexes m_groups and m_groupIcons and is the first character of a folder key, so it
// must stay within 0 to 2.
int GroupNumber(TArchiveEntryKind kind) {
    return kind == TArchiveEntryKind::FolderContent ? 0 : kind == TArchiveEntryKind::SingleFile ? 1 : 2;
}

bool IsFolderNode(const Node &node) {
    return node.kind == NodeKind::Folder || node.kind == NodeKind::Group;
}

// Builds the nodes; folders are found by their path within their group.
class TreeBuilder {
public:
    // The root has to be the first node: groups name 0 as their parent, and the model takes 0 for
    // an invalid index.
    explicit TreeBuilder(ArchiveTree &tree) : m_tree(tree) {
        Node root;
        root.kind = NodeKind::Root;
        m_tree.nodes.push_back(std::move(root));
    }

    // Files one entry under its group, making the folders its path needs. Entries may come in any
    // order: a folder can first be made because a file lies in it and get its own entry later.
    void Add(int entryNumber) {
        const TArchiveEntry &entry = m_tree.entries[static_cast<std::size_t>(entryNumber)];
        const std::string &path = entry.path;
        const int group = Group(entry.kind);
        // The database group's own folder entry ("BD/") is the group.
        if (entry.kind == TArchiveEntryKind::Database && entry.folder && path == "BD") return;
        if (path.empty() || path == "/") return;
        if (entry.folder) {
            const int node = Folder(group, entry.kind, path);
            // The node may already exist from an earlier file's path; only the entry number is
            // added. A folder that the archive merely implies keeps a negative entry.
            m_tree.nodes[static_cast<std::size_t>(node)].entry = entryNumber;
            return;
        }
        const int parent = Folder(group, entry.kind, FolderPart(path));
        Node node;
        node.parent = parent;
        node.kind = entry.special ? NodeKind::Special : entry.dump ? NodeKind::Dump : NodeKind::File;
        node.group = entry.kind;
        node.entry = entryNumber;
        node.name = Shown(LastPart(path));
        node.path = Shown(path);
        // Special entries are not restored, so they add nothing to the totals of the folders above
        // them.
        node.size = entry.special ? 0 : entry.size;
        Append(std::move(node));
    }

private:
    // Adding a node may move the whole vector, so callers keep node numbers and not references
    // across this call. The parent must already be in the vector.
    int Append(Node node) {
        const int number = static_cast<int>(m_tree.nodes.size());
        m_tree.nodes[static_cast<std::size_t>(node.parent)].children.push_back(number);
        m_tree.nodes.push_back(std::move(node));
        return number;
    }

    int Group(TArchiveEntryKind kind) {
        // This refers to the m_groups array and not to a node, so it stays valid when Append grows
        // the vector. A group is made at the first entry of its kind, which also sets the order of
        // the groups.
        int &group = m_groups[GroupNumber(kind)];
        if (group >= 0) return group;
        Node node;
        node.parent = 0;
        node.kind = NodeKind::Group;
        node.group = kind;
        node.name = node.path = QString::fromStdString(EntryKindTitle(kind));
        group = Append(std::move(node));
        // The group stands for the root of its paths ("" below "/"; "BD" for the dumps).
        m_folders[Key(kind, kind == TArchiveEntryKind::Database ? "BD" : "")] = group;
        return group;
    }

    // The leading digit keeps equal paths of different groups apart: "home/ana" becomes
    // "0home/ana" among the folders and "1home/ana" among the single files.
    static std::string Key(TArchiveEntryKind kind, std::string_view path) {
        std::string key(1, static_cast<char>('0' + GroupNumber(kind)));
        key += path;
        return key;
    }

    // The folder node of a path, made with the folders above it when missing
    // (without recursion: a hostile archive may nest thousands of folders).
    int Folder(int group, TArchiveEntryKind kind, std::string_view path) {
        // Walks up until a known folder is met, noting the unknown ones. With only "home" known,
        // "home/ana/Docs" notes "home/ana/Docs" and "home/ana"; the second loop goes through them
        // backwards and makes "ana" below "home", then "Docs" below "ana".
        std::vector<std::string_view> missing;
        std::string_view at = path;
        int found = group;
        for (;;) {
            const auto it = m_folders.find(Key(kind, at));
            if (it != m_folders.end()) {
                found = it->second;
                break;
            }
            // The folder part of an empty path is empty again, so without this stop the walk would
            // not end when "" is unknown, as for a dump outside "BD". The group itself is then the
            // parent.
            if (at.empty()) break;
            missing.push_back(at);
            at = FolderPart(at);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            Node node;
            node.parent = found;
            node.kind = NodeKind::Folder;
            node.group = kind;
            node.name = Shown(LastPart(*it));
            node.path = Shown(*it);
            found = Append(std::move(node));
            m_folders.emplace(Key(kind, *it), found);
        }
        return found;
    }

    ArchiveTree &m_tree;
    int m_groups[3] = {-1, -1, -1};
    std::unordered_map<std::string, int> m_folders;
};

} // namespace

ArchiveTree ArchiveTree::Build(TArchiveContents contents) {
    ArchiveTree tree;
    tree.entries = std::move(contents.entries);
    tree.fileCount = contents.fileCount;
    tree.totalBytes = contents.totalBytes;
    // Room for the entries and about a quarter more for implied folders. It is an estimate that
    // saves copying; the tree may grow past it.
    tree.nodes.reserve(tree.entries.size() + tree.entries.size() / 4 + 8);
    TreeBuilder builder(tree);
    for (std::size_t e = 0; e < tree.entries.size(); ++e) {
        builder.Add(static_cast<int>(e));
        if (tree.entries[e].dump) ++tree.dumpCount;
    }

    // Sizes and tickable entries, from the leaves up (a node comes after its parent).
    for (std::size_t n = tree.nodes.size(); n-- > 1;) {
        Node &node = tree.nodes[n];
        // A leaf is what one tick stands for: a file, a dump, or an empty folder with its own
        // entry. A folder with two files and one such empty folder has 3 leaves; special entries
        // count for none.
        const bool leaf = node.kind == NodeKind::File || node.kind == NodeKind::Dump ||
                          (node.kind == NodeKind::Folder && node.entry >= 0 && node.children.empty());
        if (leaf) ++node.leaves;
        Node &parent = tree.nodes[static_cast<std::size_t>(node.parent)];
        parent.leaves += node.leaves;
        parent.size += node.size;
    }

    // A backed-up folder's parents make one node: "/home/ana/Documentos".
    for (int top : tree.nodes[0].children) {
        Node &group = tree.nodes[static_cast<std::size_t>(top)];
        if (group.group == TArchiveEntryKind::Database) continue;
        for (int first : group.children) {
            Node &node = tree.nodes[static_cast<std::size_t>(first)];
            // For "home" > "ana" > "Documentos", where only the last has an entry, the first node
            // becomes "home/ana/Documentos" in two rounds. The chain stops at a folder with its
            // own entry, at one holding several things, and before an only child that is not a
            // folder. Leaves and sizes need no change, since a folder's totals equal those of its
            // only child.
            while (node.kind == NodeKind::Folder && node.entry < 0 && node.children.size() == 1) {
                Node &only = tree.nodes[static_cast<std::size_t>(node.children.front())];
                if (only.kind != NodeKind::Folder) break;
                node.name += QLatin1Char('/') + only.name;
                node.path = only.path;
                node.entry = only.entry;
                // The first node takes over the children, and they must name it as their parent
                // below; otherwise parent() would lead to a node the views cannot reach.
                node.children = std::move(only.children);
                only.children.clear();
                // The node cannot be removed from the vector without shifting the numbers of those
                // after it, so it is only marked.
                only.merged = true;
                for (int child : node.children)
                    tree.nodes[static_cast<std::size_t>(child)].parent = first;
            }
            // Done for each top node of these groups, merged or not, and to its name alone: the
            // path stays without the leading slash.
            node.name.prepend(QLatin1Char('/'));
        }
    }

    // Folders first, then by name; the groups keep their order.
    for (std::size_t n = 1; n < tree.nodes.size(); ++n) {
        Node &node = tree.nodes[n];
        if (node.merged || node.children.size() < 2) continue;
        std::sort(node.children.begin(), node.children.end(), [&tree](int a, int b) {
            const Node &x = tree.nodes[static_cast<std::size_t>(a)];
            const Node &y = tree.nodes[static_cast<std::size_t>(b)];
            const bool fx = IsFolderNode(x), fy = IsFolderNode(y);
            if (fx != fy) return fx;
            // Names that differ only in case, such as "a.txt" and "A.txt", are ordered by the
            // exact comparison, so their order is settled.
            const int c = x.name.compare(y.name, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : x.name < y.name;
        });
    }
    // Must come after the sort: indexOfNode() builds indexes from this row, which has to match the
    // position in the parent's list that index() uses.
    for (Node &node : tree.nodes)
        for (std::size_t row = 0; row < node.children.size(); ++row)
            tree.nodes[static_cast<std::size_t>(node.children[row])].row = static_cast<int>(row);
    return tree;
}

QString ArchiveTreeModel::ColumnTitle(int column) {
    switch (column) {
    case NameColumn:
        return QStringLiteral("Nome");
    case SizeColumn:
        return QStringLiteral("Tamanho");
    case DateColumn:
        return QStringLiteral("Data");
    default:
        return {};
    }
}

ArchiveTreeModel::ArchiveTreeModel(QObject *parent)
    : QAbstractItemModel(parent), m_folderIcon(QStringLiteral(":/icons/entry-folder.svg")),
      m_fileIcon(QStringLiteral(":/icons/entry-file.svg")),
      m_dumpIcon(QStringLiteral(":/icons/entry-database.svg")),
      m_groupIcons{QIcon(QStringLiteral(":/icons/group-folders.svg")),
                   QIcon(QStringLiteral(":/icons/group-files.svg")),
                   QIcon(QStringLiteral(":/icons/entry-database.svg"))} {
    clear();
}

// Indexes hold node numbers, which mean nothing in another tree; hence the full model reset. The
// ticks went with the old nodes, so listeners are told as well.
void ArchiveTreeModel::setTree(ArchiveTree tree) {
    beginResetModel();
    m_tree = std::move(tree);
    m_search.clear();
    endResetModel();
    emit ticksChanged();
}

// An empty tree still needs its root, because index() and rowCount() read node 0 without asking
// whether it exists.
void ArchiveTreeModel::clear() {
    ArchiveTree empty;
    Node root;
    root.kind = NodeKind::Root;
    empty.nodes.push_back(std::move(root));
    setTree(std::move(empty));
}

int ArchiveTreeModel::nodeOf(const QModelIndex &index) const {
    return index.isValid() ? static_cast<int>(index.internalId()) : 0;
}

// The root gives an invalid index, which is how parent() reports that a group lies at the top
// level.
QModelIndex ArchiveTreeModel::indexOfNode(int node, int column) const {
    if (node <= 0 || node >= static_cast<int>(m_tree.nodes.size())) return {};
    return createIndex(m_tree.nodes[static_cast<std::size_t>(node)].row, column, static_cast<quintptr>(node));
}

// Looks through the nodes in order and returns the first whose path is exactly equal, without a
// leading slash. A merged chain is found only by its deepest path: "home/ana/Documentos", but not
// "home/ana".
QModelIndex ArchiveTreeModel::indexOfPath(const QString &path) const {
    for (std::size_t n = 1; n < m_tree.nodes.size(); ++n)
        if (!m_tree.nodes[n].merged && m_tree.nodes[n].path == path) return indexOfNode(static_cast<int>(n));
    return {};
}

QModelIndex ArchiveTreeModel::index(int row, int column, const QModelIndex &parent) const {
    // Only cells of the first column have children, as Qt's tree views expect; rowCount() follows
    // the same rule.
    if (column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0)) return {};
    const Node &above = m_tree.nodes[static_cast<std::size_t>(nodeOf(parent))];
    if (row < 0 || row >= static_cast<int>(above.children.size())) return {};
    return createIndex(row, column, static_cast<quintptr>(above.children[static_cast<std::size_t>(row)]));
}

QModelIndex ArchiveTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    return indexOfNode(m_tree.nodes[child.internalId()].parent);
}

int ArchiveTreeModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(m_tree.nodes[static_cast<std::size_t>(nodeOf(parent))].children.size());
}

int ArchiveTreeModel::columnCount(const QModelIndex &) const {
    return ColumnCount;
}

QVariant ArchiveTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const Node &node = m_tree.nodes[index.internalId()];
    // Null for groups and for folders the archive only implies; their date cell stays blank.
    const TArchiveEntry *entry =
        node.entry >= 0 ? &m_tree.entries[static_cast<std::size_t>(node.entry)] : nullptr;
    switch (role) {
    case PathRole:
        return node.path;
    case KindRole:
        return static_cast<int>(node.kind);
    case NodeRole:
        return static_cast<int>(index.internalId());
    case Qt::ToolTipRole:
        if (node.kind == NodeKind::Special)
            return node.path + QStringLiteral(" (link ou arquivo especial: não é restaurado)");
        return node.path;
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        break;
    }
    if (index.column() == NameColumn) {
        if (role == Qt::DisplayRole) return node.name;
        if (role == Qt::CheckStateRole) {
            // Nothing below can be restored, as in a folder of links only, so no tick box is
            // drawn; flags() uses the same test.
            if (node.leaves == 0) return {};
            // Of 3 leaves, 0 ticked shows an empty box, 3 a full one, and 1 or 2 a partial one.
            return node.ticked == 0             ? Qt::Unchecked
                   : node.ticked == node.leaves ? Qt::Checked
                                                : Qt::PartiallyChecked;
        }
        if (role == Qt::DecorationRole) {
            switch (node.kind) {
            case NodeKind::Group:
                return m_groupIcons[GroupNumber(node.group)];
            case NodeKind::Folder:
                return m_folderIcon;
            case NodeKind::Dump:
                return m_dumpIcon;
            default:
                return m_fileIcon;
            }
        }
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    if (index.column() == SizeColumn)
        return node.kind == NodeKind::Special ? QString() : QString::fromStdString(SizeText(node.size));
    if (index.column() == DateColumn && entry)
        return QString::fromStdString(FormatDateTime("dd/mm/yyyy hh:nn", entry->modified));
    return {};
}

Qt::ItemFlags ArchiveTreeModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == NameColumn && m_tree.nodes[index.internalId()].leaves > 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool ArchiveTreeModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    // Any value other than Checked unticks, a partial state included. The change signals come from
    // applyTicks().
    setTicked(index, value.toInt() == Qt::Checked);
    return true;
}

QVariant ArchiveTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole)
        return section == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

bool ArchiveTreeModel::isShown(int node) const {
    return node >= 0 && node < static_cast<int>(m_tree.nodes.size()) &&
           m_tree.nodes[static_cast<std::size_t>(node)].shown;
}

// Marks the nodes without signalling a change to the views; ArchiveTreeFilter refilters after the
// call. The result counts the matches themselves, not the rows shown because of them, and is 0 for
// a blank text.
int ArchiveTreeModel::setSearch(const QString &text) {
    m_search = text.trimmed();
    std::vector<Node> &nodes = m_tree.nodes;
    int matching = 0;
    if (m_search.isEmpty()) {
        for (Node &node : nodes) {
            node.matches = false;
            node.shown = true;
        }
        return 0;
    }
    // "Doc" is looked for in the names, "ana/Doc" in the whole paths.
    const bool byPath = m_search.contains(QLatin1Char('/'));
    for (std::size_t n = 1; n < nodes.size(); ++n) {
        Node &node = nodes[n];
        // A merged folder must not match: its text already lives on in the node that took it over,
        // and it would be counted a second time.
        node.matches = !node.merged && node.kind != NodeKind::Group &&
                       (byPath ? node.path : node.name).contains(m_search, Qt::CaseInsensitive);
        node.shown = node.matches;
        if (node.matches) ++matching;
    }
    // Shown: a match, the folders above it (from the leaves up) and what lies
    // in it (from the root down).
    for (std::size_t n = nodes.size(); n-- > 1;)
        if (nodes[n].shown) nodes[static_cast<std::size_t>(nodes[n].parent)].shown = true;
    // Carries "lies inside a match" downwards. It starts from matches and not from shown, since a
    // folder shown only for the sake of one hit must not bring in its other contents.
    std::vector<char> inMatch(nodes.size(), 0);
    for (std::size_t n = 1; n < nodes.size(); ++n) {
        if (nodes[n].merged) continue;
        const auto parent = static_cast<std::size_t>(nodes[n].parent);
        inMatch[n] = static_cast<char>(inMatch[parent] || nodes[parent].matches);
        if (inMatch[n]) nodes[n].shown = true;
    }
    // Set even when nothing matched, because applyTicks() passes over a node that is not shown,
    // and setAllTicked() starts at the root.
    nodes[0].shown = true;
    return matching;
}

// An invalid index stands for the root, so it ticks or unticks everything the search shows.
void ArchiveTreeModel::setTicked(const QModelIndex &index, bool ticked) {
    applyTicks(nodeOf(index), ticked);
}

void ArchiveTreeModel::setAllTicked(bool ticked) {
    applyTicks(0, ticked);
}

// Sets the shown leaves below start, then recounts upwards. If a folder holds three files and the
// search shows one, ticking the folder ticks that file only; the folder then counts 1 of 3, and
// the hidden files keep the ticks they had.
void ArchiveTreeModel::applyTicks(int start, bool ticked) {
    std::vector<Node> &nodes = m_tree.nodes;
    const std::int64_t before = nodes[static_cast<std::size_t>(start)].ticked;
    // The nodes the search shows, each before what it holds.
    std::vector<int> order;
    // An explicit stack, so that very deep folders cannot exhaust the call stack.
    std::vector<int> pending{start};
    while (!pending.empty()) {
        const int n = pending.back();
        pending.pop_back();
        const Node &node = nodes[static_cast<std::size_t>(n)];
        // Its children are not put on the stack either, so a hidden branch is left untouched as a
        // whole.
        if (!node.shown) continue;
        order.push_back(n);
        pending.insert(pending.end(), node.children.begin(), node.children.end());
    }
    // Backwards through the order, a folder's shown children are settled before the folder adds
    // them up.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Node &node = nodes[static_cast<std::size_t>(*it)];
        if (node.children.empty()) {
            // The leaf count is 1 for something that can be ticked and 0 for a special entry,
            // which therefore stays unticked.
            node.ticked = ticked ? node.leaves : 0;
            continue;
        }
        std::int64_t sum = 0;
        // Hidden children are included, so the sum covers earlier ticks that the search conceals
        // at the moment.
        for (int child : node.children)
            sum += nodes[static_cast<std::size_t>(child)].ticked;
        node.ticked = sum;
    }
    // The folders above need only the difference: if start goes from 1 ticked leaf to 3, each of
    // them gains 2, without a recount of their other branches.
    const std::int64_t delta = nodes[static_cast<std::size_t>(start)].ticked - before;
    const QList<int> roles{Qt::CheckStateRole};
    for (int n = nodes[static_cast<std::size_t>(start)].parent; n >= 0;
         n = nodes[static_cast<std::size_t>(n)].parent) {
        nodes[static_cast<std::size_t>(n)].ticked += delta;
        if (n > 0) emit dataChanged(indexOfNode(n), indexOfNode(n), roles);
    }
    if (start > 0) emit dataChanged(indexOfNode(start), indexOfNode(start), roles);
    for (int n : order) {
        const Node &node = nodes[static_cast<std::size_t>(n)];
        if (node.children.empty()) continue;
        // One signal covers all children of a node from first to last row, hidden ones included,
        // instead of one signal per row.
        emit dataChanged(createIndex(0, NameColumn, static_cast<quintptr>(node.children.front())),
                         createIndex(static_cast<int>(node.children.size()) - 1, NameColumn,
                                     static_cast<quintptr>(node.children.back())),
                         roles);
    }
    emit ticksChanged();
}

// A folder's own entry is listed only when all its leaves are ticked; in a partly ticked folder
// just the ticked things inside are listed. Merged nodes still hold the entry number that was
// passed on, so without the test for them an entry could appear twice.
std::vector<std::uint64_t> ArchiveTreeModel::tickedEntries() const {
    std::vector<std::uint64_t> chosen;
    for (const Node &node : m_tree.nodes)
        if (!node.merged && node.entry >= 0 && node.leaves > 0 && node.ticked == node.leaves)
            chosen.push_back(m_tree.entries[static_cast<std::size_t>(node.entry)].index);
    return chosen;
}

// Counts files and dumps only: a ticked empty folder is a leaf but not a file.
std::int64_t ArchiveTreeModel::tickedFiles() const {
    std::int64_t count = 0;
    for (const Node &node : m_tree.nodes)
        if ((node.kind == NodeKind::File || node.kind == NodeKind::Dump) && node.ticked > 0) ++count;
    return count;
}

// Folder and group sizes are sums of what they hold, so adding them too would count the same bytes
// again.
std::int64_t ArchiveTreeModel::tickedBytes() const {
    std::int64_t bytes = 0;
    for (const Node &node : m_tree.nodes)
        if ((node.kind == NodeKind::File || node.kind == NodeKind::Dump) && node.ticked > 0)
            bytes += node.size;
    return bytes;
}

} // namespace rz
