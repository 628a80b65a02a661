#pragma once

// Law databases in the Jet format made from the real sample file of shared/fixtures/jet by
// make_jet_law_fixture.py: a law.mdb of the earlier program (law: 830 rows, xz2: 9 rows with memo
// texts) and an update package (Updata: 9 rows). The test target defines LEX_SOURCE_DIR.

#include <QFile>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace testsupport {

struct JetLawFiles {
    QString law;
    QString package;
};

// Writes the two files into `dir` as jet-law.mdb and jet-updata.mdb ("damaged": the first row of law and of Updata
// marked deleted, one bit each); nullopt when the sample file is not there (the shared folder beside the sources).
inline std::optional<JetLawFiles> makeJetLawFiles(const QString& dir, bool damaged = false) {
    const QString sample = QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet/nwind.mdb");
    if (!QFile::exists(sample))
        return std::nullopt;
    const QString prefix = dir + (damaged ? QStringLiteral("/damaged-jet-") : QStringLiteral("/jet-"));
    JetLawFiles files{prefix + QStringLiteral("law.mdb"), prefix + QStringLiteral("updata.mdb")};
    QStringList args{QStringLiteral(LEX_SOURCE_DIR "/tests/law/data/make_jet_law_fixture.py"), sample, files.law,
                     files.package};
    if (damaged)
        args << QStringLiteral("damaged");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "make_jet_law_fixture.py: " << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return files;
}

} // namespace testsupport

#define LEX_SKIP_WITHOUT_JET_SAMPLE(files)                                                                             \
    if (!(files))                                                                                                      \
    GTEST_SKIP() << "the Jet sample file shared/fixtures/jet/nwind.mdb is not there"
