/*
 * Gives tests a checked temporary folder and whole-file helpers. writeFile fails the test through
 * gtest when it cannot open the file, while readFile returns empty bytes.
 */
#include "tests/support/temp_dir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace testsupport {

TempDir::TempDir() { EXPECT_TRUE(dir_.isValid()); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace testsupport
