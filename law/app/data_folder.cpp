#include "law/app/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef LEX_INSTALL_PREFIX
#define LEX_INSTALL_PREFIX "/usr/local"
#endif
#ifndef LEX_INSTALL_BINDIR
#define LEX_INSTALL_BINDIR "bin"
#endif
// From the installed bin folder to the program's data (sample database, help).
#ifndef LEX_BIN_TO_DATA
#define LEX_BIN_TO_DATA "../share/lexora"
#endif

namespace law {
namespace {

QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

QString userDataFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is not valid and is ignored, as desktops do.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/lexora")) + QLatin1Char('/');
}

} // namespace

QString installedSample(const QString& exeDir) {
    const QString sample = QDir::cleanPath(exeDir + QStringLiteral(LEX_BIN_TO_DATA) + QStringLiteral("/law.mdb"));
    return QFileInfo(sample).isFile() ? sample : QString();
}

DataFolder chooseDataFolder(const QString& exeDir) {
    DataFolder out;
    const QString configuredBin = QDir::cleanPath(QStringLiteral(LEX_INSTALL_PREFIX "/" LEX_INSTALL_BINDIR));
    const QString sample = installedSample(exeDir);
    // The write test alone is not enough: root can write everywhere.
    out.installed =
        canonical(exeDir) == canonical(configuredBin) || !sample.isEmpty() || !QFileInfo(exeDir).isWritable();
    if (!out.installed) {
        out.dir = exeDir;
        return out;
    }
    out.dir = userDataFolder();
    if (!QDir().mkpath(out.dir)) {
        out.error = QStringLiteral("无法建立数据文件夹“%1”。").arg(out.dir);
        return out;
    }
    const QString target = out.dir + QStringLiteral("law.mdb");
    if (QFileInfo::exists(target))
        return out;
    // The sample of the installation; a read-only portable copy brings its own beside the program.
    const QString source = !sample.isEmpty() ? sample : exeDir + QStringLiteral("law.mdb");
    if (!QFileInfo(source).isFile())
        return out;
    // Copied under another name first, so that an interrupted copy is never taken for the database.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial) ||
        !QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther) ||
        !QFile::rename(partial, target)) {
        QFile::remove(partial);
        out.error = QStringLiteral("无法把示例数据库“%1”复制到“%2”。").arg(source, target);
    }
    return out;
}

QString helpFile(const QString& exeDir) {
    const QString chm = exeDir + QStringLiteral("help.chm");
    if (QFileInfo::exists(chm))
        return chm;
    for (const QString& guide : {exeDir + QStringLiteral("help/index.html"),
                                 QDir::cleanPath(exeDir + QStringLiteral(LEX_BIN_TO_DATA "/help/index.html"))})
        if (QFileInfo::exists(guide))
            return guide;
    return chm;
}

} // namespace law
