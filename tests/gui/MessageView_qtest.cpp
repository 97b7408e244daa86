// The run's message log: each kind's look, the text it keeps, clearing, and
// large numbers of lines added in batches.
#include "app/BackupRunner.h"
#include "controls/MessageView.h"
#include "engine/Backup.h"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace rz;

class MessageViewTest : public QObject {
    Q_OBJECT

private slots:
    void eachKindHasItsLook_data() {
        QTest::addColumn<int>("kind");
        for (TTipoMensagem kind : {tmNormal, tmFase, tmDetalhe, tmArquivo, tmErro, tmSistema})
            QTest::newRow(qPrintable(QString::number(kind))) << int(kind);
    }
    void eachKindHasItsLook() {
        QFETCH(int, kind);
        const TMessageStyle style = EstiloMensagem(static_cast<TTipoMensagem>(kind));
        MessageView view;
        view.AppendLine(tmNormal, "primeira");
        view.AppendLine(static_cast<TTipoMensagem>(kind), "linha ação");
        const QTextBlock block = view.document()->lastBlock();
        const QString indent = block.text().chopped(QStringLiteral("linha ação").size());
        QCOMPARE(block.text(), indent + QStringLiteral("linha ação"));
        QCOMPARE(indent.trimmed(), QString());
        const QTextCharFormat chars = block.begin().fragment().charFormat();
        // The indent, drawn in the line's own font, is the kind's indent in
        // points to within half a character.
        const QFontMetricsF metrics(chars.font(), &view);
        const qreal wanted = style.indent * view.logicalDpiX() / 72.0;
        QVERIFY2(qAbs(metrics.horizontalAdvance(indent) - wanted) <=
                     metrics.horizontalAdvance(QLatin1Char(' ')) / 2,
                 qPrintable(QStringLiteral("%1 spaces for %2 px").arg(indent.size()).arg(wanted)));
        QCOMPARE(chars.foreground().color(), QColor(style.color.r, style.color.g, style.color.b));
        QCOMPARE(chars.font().bold(), style.bold);
        QCOMPARE(chars.font().italic(), style.italic);
        QCOMPARE(chars.font().pixelSize(), style.height);
        QVERIFY(chars.font().fixedPitch() || QFontInfo(chars.font()).fixedPitch());
    }

    // The first error line since the view was cleared is known by its block
    // and text, announced once, and brought into view on request.
    void theFirstErrorIsFoundAgain() {
        MessageView view;
        QSignalSpy first(&view, &MessageView::firstErrorAppended);
        QVERIFY(!view.showFirstError());
        view.appendLines({{">> Cópia\r\n", tmFase}, {"a.txt", tmNormal}});
        QCOMPARE(view.firstErrorBlock(), -1);
        view.appendLines(
            {{"b.txt", tmNormal}, {"Erro ao copiar b.txt", tmErro}, {"Erro ao copiar c.txt", tmErro}});
        view.appendLines({{"Erro ao compactar", tmErro}});
        QCOMPARE(first.count(), 1);
        QCOMPARE(first.first().first().toString(), QStringLiteral("Erro ao copiar b.txt"));
        QCOMPARE(view.firstErrorBlock(), 4); // the phase title takes two blocks
        QCOMPARE(view.firstErrorText(), QStringLiteral("Erro ao copiar b.txt"));
        view.moveCursor(QTextCursor::End);
        QVERIFY(view.showFirstError());
        QCOMPARE(view.textCursor().blockNumber(), 4);
        // A new run starts clean.
        view.Clear();
        QCOMPARE(view.firstErrorBlock(), -1);
        QCOMPARE(view.firstErrorText(), QString());
        view.AppendLine(tmErro, "Erro de novo");
        QCOMPARE(first.count(), 2);
        QCOMPARE(view.firstErrorBlock(), 0);
    }

    void textIsTheLinesShown() {
        MessageView view;
        view.AppendLine(tmNormal, "antes");
        view.Clear();
        QCOMPARE(view.Text(), std::string());
        QCOMPARE(view.document()->toPlainText(), QString());
        view.appendLines(
            {{">> Cópia dos arquivos\r\n", tmFase}, {"arquivo.txt", tmNormal}, {"Erro ao copiar", tmErro}});
        // A phase title is followed by an empty line.
        QCOMPARE(view.Text(), std::string(">> Cópia dos arquivos\n\narquivo.txt\nErro ao copiar\n"));
        // What is drawn carries each kind's indent; the kept text does not.
        const QStringList shown = view.document()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown[0], QStringLiteral(">> Cópia dos arquivos"));
        QCOMPARE(shown[1], QString());
        const auto indentOf = [](const QString &line) { return line.size() - line.trimmed().size(); };
        QVERIFY(indentOf(shown[2]) > 0);
        QCOMPARE(shown[2].trimmed(), QStringLiteral("arquivo.txt"));
        QVERIFY(indentOf(shown[3]) > indentOf(shown[2])); // errors stand further in
        QCOMPARE(shown[3].trimmed(), QStringLiteral("Erro ao copiar"));
        QCOMPARE(view.lineCount(), 3);
    }

    // 50,000 lines in batches of 500: one document change per batch, never
    // one per line, and every line kept in order.
    void fiftyThousandLinesArriveInBatches() {
        MessageView view;
        view.resize(600, 400);
        view.show();
        int changes = 0;
        connect(view.document(), &QTextDocument::contentsChange, this, [&] { ++changes; });
        std::string expected;
        int n = 0;
        for (int batch = 0; batch < 100; ++batch) {
            RunMessages lines;
            for (int i = 0; i < 500; ++i, ++n) {
                const QString text = QStringLiteral("arquivo %1.txt").arg(n);
                lines.append({text, n % 7 == 0 ? tmErro : tmNormal});
                expected += text.toStdString() + "\n";
            }
            view.appendLines(lines);
            QCoreApplication::processEvents();
        }
        QCOMPARE(view.batchCount(), 100);
        QVERIFY2(changes <= 100, qPrintable(QString::number(changes)));
        QCOMPARE(view.document()->blockCount(), 50000);
        QCOMPARE(view.lineCount(), 50000);
        QCOMPARE(view.Text(), expected);
        QCOMPARE(view.document()->lastBlock().text().trimmed(), QStringLiteral("arquivo 49999.txt"));
    }
};

QTEST_MAIN(MessageViewTest)
#include "MessageView_qtest.moc"
