// Colours a search word in the reader's text box, offscreen: 10,000 occurrences in about 200 KB of
// text, then 20,000 in twice the text, and reports the time of the colouring with the layout it
// causes (the median of LEX_BENCH_ROUNDS rounds, 5 unless set) and how it grows with the text.
//
//   reader_colour hits=10000 bytes=… ms=… growth=…

#include "law/reader/search_words.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A law's text with `hits` occurrences of "税法": five to a line, each in a clause of its own.
QString lawText(int hits) {
    QString text;
    for (int i = 0; i < hits; ++i) {
        text += QStringLiteral("依照税法缴纳，");
        if (i % 5 == 4)
            text += QLatin1Char('\n');
    }
    return text;
}

double colourOnce(QTextEdit& edit, const QString& text) {
    edit.setPlainText(text);
    edit.document()->documentLayout()->documentSize(); // the plain text laid out, as the reader shows it
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    law::reader::colourSearchWords(*edit.document(), {{QStringLiteral("税法"), QColor(255, 0, 0)}});
    edit.document()->documentLayout()->documentSize();
    QApplication::processEvents();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double medianMs(QTextEdit& edit, const QString& text, int rounds) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r)
        v.push_back(colourOnce(edit, text));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = false;
    int rounds = qEnvironmentVariableIntValue("LEX_BENCH_ROUNDS", &ok);
    if (!ok || rounds <= 0)
        rounds = 5;
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(900, 700);
    edit.show();
    const QString small = lawText(10000);
    const QString large = lawText(20000);
    const double smallMs = medianMs(edit, small, rounds);
    const double largeMs = medianMs(edit, large, rounds);
    std::printf("reader_colour hits=10000 bytes=%lld ms=%.1f growth=%.2f\n",
                static_cast<long long>(small.toUtf8().size()), smallMs, largeMs / smallMs);
    std::printf("reader_colour hits=20000 bytes=%lld ms=%.1f\n", static_cast<long long>(large.toUtf8().size()),
                largeMs);
    return 0;
}
