#pragma once
// The "Meus backups" page of the main window: the customer's backups stored
// in the cloud, read from the vendor's service on request. The request runs
// on a worker thread; the window stays responsive and gets the listing back
// as a value. A page that goes while its request waits for the service
// stops the request and hears nothing of it.
#include <QWidget>

#include <functional>
#include <string>
#include <utility>

class QLabel;
class QPushButton;
class QTableView;

namespace rz {

class RemoteBackupsModel;

class RemoteBackupsPage : public QWidget {
    Q_OBJECT
public:
    static QString SearchCaption(); // "Pesquisar backups online"
    static QString WaitText();      // the wait notice while the service answers
    static QString UnexpectedErrorText(const QString &detail);

    // The customer's CNPJ and NOME as stored now; asked on the main thread at
    // each search, so that a change in the settings is seen at the next one.
    using CustomerSource = std::function<std::pair<std::string, std::string>()>;

    explicit RemoteBackupsPage(CustomerSource customer, QWidget *parent = nullptr);
    ~RemoteBackupsPage() override;

    RemoteBackupsModel *model() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    QPushButton *searchButton() const { return m_search; }
    QLabel *folderLabel() const { return m_folder; }
    QLabel *countLabel() const { return m_count; }
    QLabel *usedSpaceLabel() const { return m_usedSpace; }
    // True from the click until the listing (or its failure) is shown.
    bool isSearching() const { return m_searching; }

public slots:
    // "Pesquisar backups online": clears the list and asks the service; does
    // nothing while a search is under way.
    void searchOnline();

signals:
    // The search ended: ok with the list and the labels filled, or not after
    // the error was shown.
    void listingFinished(bool ok);

private:
    struct Outcome;
    void showOutcome(const Outcome &outcome);

    CustomerSource m_customer;
    RemoteBackupsModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QPushButton *m_search = nullptr;
    QLabel *m_folder = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_usedSpace = nullptr;
    bool m_searching = false;
};

} // namespace rz
