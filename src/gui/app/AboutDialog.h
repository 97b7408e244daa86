#pragma once
// The about box: the program's name, version and description, the vendor's
// notice and logo, a description of this machine and the customer's CNPJ.
// Clicking the program's icon opens the product page, clicking the vendor's
// logo the vendor's site.
#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

namespace rz {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static QString Caption(); // "Sobre o sistema"
    // The vendor's site (the SiteUrl setting) and the product page on it.
    static QString VendorSiteAddress();
    static QString ProductPageAddress();
    // The vendor's notice with the year of the executable's date.
    static QString NoticeText(int year);

    // cnpj: the customer's number as stored in the configuration (shown
    // formatted; no line when blank).
    explicit AboutDialog(const QString &cnpj, QWidget *parent = nullptr);

    QToolButton *productIcon() const { return m_productIcon; }
    QToolButton *vendorLogo() const { return m_vendorLogo; }
    QPushButton *okButton() const { return m_ok; }
    // The three lines describing the machine, top to bottom.
    QList<QLabel *> systemLines() const { return m_systemLines; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *cnpjLabel() const { return m_cnpj; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void centre();

    QToolButton *m_productIcon = nullptr;
    QToolButton *m_vendorLogo = nullptr;
    QPushButton *m_ok = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_cnpj = nullptr;
    QList<QLabel *> m_systemLines;
};

} // namespace rz
