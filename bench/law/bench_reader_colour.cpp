// Colours a search word in the reader's text box, offscreen: 10,000 occurrences in about 200 KB of
// text, then 20,000 in twice the text, and reports the time of the colouring with the layout it
// causes (the median of LEX_BENCH_ROUNDS rounds, 5 unless set) and how it grows with the text:
// wall-clock time, and the processor time of the thread, which other work on a shared machine
// disturbs less.
//
//   reader_colour hits=10000 bytes=… ms=… growth=… cpu_ms=… cpu_growth=…

#include "law/reader/search_words.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <ctime>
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

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Times {
    double wallMs;
    double cpuMs;
};

Times colourOnce(QTextEdit& edit, const QString& text) {
    edit.setPlainText(text);
    edit.document()->documentLayout()->documentSize(); // the plain text laid out, as the reader shows it
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    law::reader::colourSearchWords(*edit.document(), {{QStringLiteral("税法"), QColor(255, 0, 0)}});
    edit.document()->documentLayout()->documentSize();
    QApplication::processEvents();
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, threadCpuMs() - cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Times medianTimes(QTextEdit& edit, const QString& text, int rounds) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        const Times t = colourOnce(edit, text);
        wall.push_back(t.wallMs);
        cpu.push_back(t.cpuMs);
    }
    return {median(wall), median(cpu)};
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
    const Times s = medianTimes(edit, small, rounds);
    const Times l = medianTimes(edit, large, rounds);
    std::printf("reader_colour hits=10000 bytes=%lld ms=%.1f growth=%.2f cpu_ms=%.1f cpu_growth=%.2f\n",
                static_cast<long long>(small.toUtf8().size()), s.wallMs, l.wallMs / s.wallMs, s.cpuMs,
                l.cpuMs / s.cpuMs);
    std::printf("reader_colour hits=20000 bytes=%lld ms=%.1f cpu_ms=%.1f\n",
                static_cast<long long>(large.toUtf8().size()), l.wallMs, l.cpuMs);
    return 0;
}
