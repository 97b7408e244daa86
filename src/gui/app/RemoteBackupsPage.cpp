/*
 * Builds the page that lists a customer's cloud backups and runs the search behind it. A click
 * leads to searchOnline(), which reads the customer, gives a worker its own copy of an Outcome and
 * gets one back through a callback. Success, a failed listing and a customer that cannot be read
 * all end in showOutcome(). The flag m_searching, the disabled button and the wait notice are set
 * together at the start and undone together there, so a new exit from the search must go through
 * it too.
 */
#include "app/RemoteBackupsPage.h"

#include "app/RemoteBackupsModel.h"
#include "net/KVEmail.h"
#include "net/RestServer.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <vector>

namespace rz {

// What the worker hands back: only values.
struct RemoteBackupsPage::Outcome {
    // Worked out before the worker starts; the label shows it only when ok is true.
    std::string folder;
    bool ok = false;
    std::vector<TRemoteBackup> listing;
    // Shown to the user only when both ok and handedOver are false.
    QString error;
    bool handedOver = false; // an unexpected error went to the error handler
};

namespace {

QLabel *MakeCaption(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// Plain text is forced because the folder shown here is built from the customer's data: with Qt's
// automatic detection, a name that looks like markup would be rendered instead of shown as it is.
QLabel *MakeValue(const QString &text, const char *name, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QString RemoteBackupsPage::SearchCaption() {
    return QStringLiteral("Pesquisar backups online");
}

QString RemoteBackupsPage::WaitText() {
    return QStringLiteral("Lendo backups do cliente...");
}

QString RemoteBackupsPage::UnexpectedErrorText(const QString &detail) {
    return QStringLiteral("ERRO!|Erro inesperado ao ler os backups do cliente.||") + detail;
}

// The widgets get the page as parent, directly or through its layout, so Qt deletes them with it.
// An empty customer function is accepted; searchOnline() checks for it.
RemoteBackupsPage::RemoteBackupsPage(CustomerSource customer, QWidget *parent)
    : QWidget(parent), m_customer(std::move(customer)) {
    setObjectName(QStringLiteral("tsBackups"));

    m_folder = MakeValue(QStringLiteral("..."), "lbLocalizacao", this);
    m_folder->setWordWrap(true);
    m_count = MakeValue(QStringLiteral("0"), "lbQuantidade", this);
    m_usedSpace = MakeValue(QStringLiteral("0 B"), "lbEspaco", this);
    auto *info = new QGridLayout;
    info->setHorizontalSpacing(8);
    info->setVerticalSpacing(4);
    info->addWidget(MakeCaption(QStringLiteral("Localização:"), this), 0, 0);
    info->addWidget(m_folder, 0, 1);
    info->addWidget(MakeCaption(QStringLiteral("Backups:"), this), 1, 0);
    info->addWidget(m_count, 1, 1);
    info->addWidget(MakeCaption(QStringLiteral("Espaço utilizado:"), this), 2, 0);
    info->addWidget(m_usedSpace, 2, 1);
    info->setColumnStretch(1, 1);

    m_model = new RemoteBackupsModel(this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("lvBackups"));
    m_grid->setAccessibleName(QStringLiteral("Backups"));
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setShowGrid(true);
    m_grid->setAlternatingRowColors(false);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    // Row height follows the font: a font 16 pixels high gives rows of 22.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    // This has to come after setModel(): until then the header has no sections, and the widths
    // would be ignored.
    for (int column = 0; column < RemoteBackupsModel::ColumnCount; ++column)
        m_grid->setColumnWidth(column, RemoteBackupsModel::ColumnWidth(column));

    m_search = new QPushButton(SearchCaption(), this);
    m_search->setObjectName(QStringLiteral("btPesquisar"));
    m_search->setMinimumHeight(30);
    connect(m_search, &QPushButton::clicked, this, &RemoteBackupsPage::searchOnline);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_search);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(info);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);
}

RemoteBackupsPage::~RemoteBackupsPage() {
    // A request still waiting for the service stops within a second; its
    // result goes nowhere, and the program's end does not wait for it.
    if (m_searching) CloseWaitNotice();
}

// The button is disabled during a search, but the slot is public, so the flag is what turns away a
// second call from elsewhere.
void RemoteBackupsPage::searchOnline() {
    if (m_searching) return;
    m_searching = true;
    m_search->setEnabled(false);
    ShowWaitNotice(WaitText());
    m_model->clear();

    Outcome outcome;
    try {
        // With no source set, two empty strings are used, as calling an empty std::function would
        // throw.
        const auto [cnpj, nome] = m_customer ? m_customer() : std::pair<std::string, std::string>{};
        outcome.folder = CustomerCloudFolder(cnpj, nome, ComputerName());
    } catch (const std::exception &e) {
        // The customer's data could not be read: nothing to ask the service.
        outcome.error = UnexpectedErrorText(QString::fromStdString(e.what()));
        // No worker was started on this path, so listingFinished(false) is emitted before
        // searchOnline() returns.
        showOutcome(outcome);
        return;
    }
    // The lambda owns a copy of outcome and holds no pointer to the page, so the page may be
    // destroyed while the request runs. It is mutable because it fills in that copy.
    auto read = [outcome](const BackgroundTaskControl &control) mutable {
        // A page that is gone waits for nothing: the request stops within a
        // second instead of at its time-out.
        const EventPump stopWhenAbandoned = [&control] {
            if (control.abandoned()) throw EAbort();
        };
        try {
            outcome.listing = ReadRemoteBackups(outcome.folder, stopWhenAbandoned);
            // Reached only if the read did not throw, so a failed read leaves ok false.
            outcome.ok = true;
        } catch (const ERemoteListing &e) {
            outcome.error = QString::fromStdString(e.what());
        }
        return outcome;
    };
    // The callback touches widgets, so it must run on the main thread. An empty result means that
    // the worker ended without an Outcome; handedOver then keeps showOutcome() from adding a
    // message of its own.
    RunInBackground(this, QStringLiteral("RemoteBackupsListing"), std::move(read),
                    [this, folder = outcome.folder](std::optional<Outcome> result) {
                        if (result) return showOutcome(*result);
                        Outcome failed;
                        failed.folder = folder;
                        failed.handedOver = true;
                        showOutcome(failed);
                    });
}

void RemoteBackupsPage::showOutcome(const Outcome &outcome) {
    if (outcome.ok) {
        m_model->setListing(outcome.listing);
        // Summed in 64 bits: three backups of 2 GB each already exceed what 32 bits can hold.
        std::int64_t total = 0;
        for (const TRemoteBackup &backup : outcome.listing)
            total += backup.size;
        m_count->setText(QString::number(outcome.listing.size()));
        m_folder->setText(QString::fromStdString(outcome.folder));
        m_usedSpace->setText(QString::fromStdString(SizeText(total)));
    }
    // The page is made ready again before the message and the signal. A slot connected to
    // listingFinished can therefore start the next search at once; with m_searching still set,
    // that call would do nothing.
    CloseWaitNotice();
    m_searching = false;
    m_search->setEnabled(true);
    if (!outcome.ok && !outcome.handedOver) MessageError(outcome.error);
    emit listingFinished(outcome.ok);
}

} // namespace rz
