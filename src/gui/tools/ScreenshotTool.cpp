// rozoruza-screenshots OUTDIR: saves a PNG of every window and dialog of the
// desktop program, each with sample content. The program folder is a
// temporary one, so no settings of a real installation are touched.
#include "app/Application.h"
#include "app/DocumentPrompt.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "app/SplashScreen.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <iostream>

namespace {

int g_failures = 0;

void Save(QWidget *widget, const QString &folder, const QString &name) {
    widget->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (widget->grab().save(path)) {
        std::cout << path.toStdString() << std::endl;
    } else {
        std::cerr << "não foi possível gravar " << path.toStdString() << std::endl;
        ++g_failures;
    }
}

void SaveDialog(QWidget *dialog, const QString &folder, const QString &name) {
    Save(dialog, folder, name);
    dialog->close();
    delete dialog;
}

} // namespace

int main(int argc, char **argv) {
    using namespace rz;
    Application app(argc, argv);
    if (argc < 2) {
        std::cerr << "Uso: rozoruza-screenshots PASTA" << std::endl;
        return 2;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::cerr << "não foi possível criar a pasta " << argv[1] << std::endl;
        return 1;
    }
    QTemporaryDir programFolder;
    SetProgramFolder(programFolder.path().toStdString());

    auto *splash = new SplashScreen(false);
    SaveDialog(splash, folder, QStringLiteral("splash"));

    TInfoParametros switches;
    MainWindow window(nullptr, switches);
    window.show();
    Save(&window, folder, QStringLiteral("main-window"));

    SaveDialog(new MessageDialog(MessageDialog::Information,
                                 QStringLiteral("SUCESSO!|Mensagem enviada corretamente!")),
               folder, QStringLiteral("message-info"));
    SaveDialog(
        new MessageDialog(MessageDialog::Information, QStringLiteral("SUCESSO!|Backup concluído."), {}, 5),
        folder, QStringLiteral("message-info-timeout"));
    SaveDialog(new MessageDialog(MessageDialog::Information,
                                 QStringLiteral("RESUMO DO BACKUP||Arquivos     1.234|Pastas          12|"
                                                "Bancos           2|Tamanho    512,3 MB"),
                                 {}, 0, 2, true),
               folder, QStringLiteral("message-info-mono"));
    SaveDialog(
        new MessageDialog(MessageDialog::Error,
                          QStringLiteral("ERRO!|Ocorreu um erro ao executar o comando:|delete from logs||"
                                         "Mensagem do servidor:|lock conflict on no wait transaction")),
        folder, QStringLiteral("message-error"));
    SaveDialog(
        new MessageDialog(MessageDialog::Question, QStringLiteral("ATENÇÃO!|Apagar todos os relatórios?")),
        folder, QStringLiteral("message-question"));
    SaveDialog(new InputDialog(QStringLiteral("RO-Zoruza"), QString::fromUtf8(DocumentPromptText),
                               QStringLiteral("11222333000181"), QString::fromUtf8(DocumentMask), false),
               folder, QStringLiteral("input-document"));
    SaveDialog(new InputDialog(QStringLiteral("RO-Zoruza"), QStringLiteral("Informe a senha:"),
                               QStringLiteral("SEGREDO"), {}, true),
               folder, QStringLiteral("input-password"));

    ShowWaitNotice(QStringLiteral("Testando conexão com o banco de dados..."));
    Save(CurrentWaitNotice(), folder, QStringLiteral("wait-notice"));
    CloseWaitNotice();

    window.successNotice()->show();
    Save(NoticeWindow::instance(), folder, QStringLiteral("notice-success"));
    window.errorNotice()->show();
    Save(NoticeWindow::instance(), folder, QStringLiteral("notice-error"));
    NoticeWindow::hideNotice();

    window.endProgram(0);
    ReleaseProgramIni();
    return g_failures == 0 ? 0 : 1;
}
