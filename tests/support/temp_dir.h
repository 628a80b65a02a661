#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A fresh folder for one test, removed with the object.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    std::string filePath(const QString& name) const { return file(name).toStdString(); }

private:
    QTemporaryDir dir_;
};

// Writes bytes to a file, replacing it.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace testsupport
