/*
 * Checks the loader helpers that turn a partner's file reference into a cache path and a request:
 * splitting a reference, refusing hashes that would escape the cache folder, building request
 * addresses, and trimming a folder to a byte limit. In the server test, cacheRoot and peerUin are
 * filled before Set. RequestAddress sends a caller's pending data once and then falls back to the
 * server's own data.
 */
#include "quillex/loaders/loader_common.h"

#include "platform/gbk/gbk.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// In "a~b~c.d.Jpeg" the hash ends at the first tilde and the extension starts after the last dot,
// so the file id keeps the later tilde and dot. Without a tilde only the extension is taken.
TEST(FileReference, SplitsIntoHashFileIdAndLowerCaseExtension) {
    const struct {
        const char* reference;
        const char* hash;
        const char* fileId;
        const char* extension;
        bool tilde;
    } cases[] = {
        {"=AB~5.GIF", "=AB", "5", "gif", true},
        {"a~b~c.d.Jpeg", "a", "b~c.d", "jpeg", true},
        {"noTilde.gif", "", "", "gif", false},
        {"x~1", "x", "1", "", true},
        {"", "", "", "", false},
    };
    for (const auto& c : cases) {
        const quillex::FileReference ref = quillex::SplitReference(c.reference);
        EXPECT_EQ(c.hash, ref.hash) << c.reference;
        EXPECT_EQ(c.fileId, ref.fileId) << c.reference;
        EXPECT_EQ(c.extension, ref.extension) << c.reference;
        EXPECT_EQ(c.tilde, ref.hasTilde) << c.reference;
    }
}

// Any slash, a backslash standing alone, ".." and an embedded zero byte all count as leaving; a
// dot inside a name does not.
TEST(FileReference, HashesThatWouldLeaveTheCacheFolderAreTold) {
    const struct {
        std::string hash;
        bool leaves;
    } cases[] = {
        {"=ABCDEF", false},
        {"=error_file", false},
        {"", false},
        {"a.b", false},
        {"../../x", true},
        {"..", true},
        {"/etc/passwd", true},
        {"a/b", true},
        {"..\\x", true},
        {"a\\b", true},
        {std::string("a\0b", 3), true},
        {"\x95\x5C", false}, // a double-byte character whose second byte is a backslash
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.leaves, quillex::LeavesFolder(c.hash)) << c.hash;
    // The error hash is compared without regard to case but in full, so a trailing "s" makes it
    // ordinary.
    EXPECT_TRUE(quillex::IsErrorHash("=ERROR_File"));
    EXPECT_FALSE(quillex::IsErrorHash("=error_files"));
}

TEST(LoaderServer, RequestsNameThePeerTheFileAndTheData) {
    testsupport::TempDir root;
    quillex::LoaderServer server;
    server.cacheRoot = root.path().toStdString();
    server.peerUin = 10001;
    server.Set(quillex::DottedAddress(16777343).c_str(), 8080, "blob", 4, "srv");
    EXPECT_EQ("http://127.0.0.1:8080", server.prefix);
    EXPECT_EQ(root.filePath(QStringLiteral("FileCache/10001")), server.PeerFolder());
    EXPECT_TRUE(QDir(root.file(QStringLiteral("FileCache/10001"))).exists());

    const quillex::FileReference ref = quillex::SplitReference("=AB~5.GIF");
    // The pending string goes out as the data parameter once and is then emptied, so the next
    // request carries the server data "srv" instead.
    std::string pending = "data=xyz";
    EXPECT_EQ("http://127.0.0.1:8080/bpal?vxuin=10001&fileid=5&cmd=0&filetype=0&fhash==AB.gif&data=data=xyz",
              server.RequestAddress(ref, "0", "0", pending));
    EXPECT_EQ("", pending);
    EXPECT_EQ("http://127.0.0.1:8080/bpal?vxuin=10001&fileid=5&cmd=2&filetype=1&fhash==AB.gif&data=srv",
              server.RequestAddress(ref, "2", "1", pending));
    server.Set("10.0.0.1", 80, nullptr, 0, nullptr); // no data string: the server data stays
    EXPECT_EQ("srv", server.data);
    // With the server data cleared too, the request has no data parameter at all.
    server.data.clear();
    EXPECT_EQ("http://10.0.0.1:80/bpal?vxuin=10001&fileid=5&cmd=0&filetype=0&fhash==AB.gif",
              server.RequestAddress(ref, "0", "0", pending));
}

// A partner's cache folder keeps within its size: the oldest files go first, never the one just
// fetched nor one still arriving (".part"); a folder with a Chinese name is found as well.
TEST(PeerFolder, KeepsWithinItsSizeOldestFirst) {
    testsupport::TempDir dir;
    const QString folder = dir.file(QStringLiteral("缓存"));
    QDir().mkpath(folder);
    const QDateTime now = QDateTime::currentDateTime();
    // name, bytes, age in minutes
    const struct {
        const char* name;
        int bytes;
        int age;
    } files[] = {{"old.gif", 400, 50},  {"kept.gif", 400, 60}, {"arriving.gif.part", 400, 70},
                 {"mid.txt", 300, 30}, {"new.jpg", 200, 10}};
    for (const auto& f : files) {
        QFile file(folder + "/" + QLatin1String(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.bytes, 'x'));
        file.setFileTime(now.addSecs(-60 * f.age), QFileDevice::FileModificationTime);
    }
    // TrimFolder takes the folder in the system code page; 1700 is the five file sizes added up.
    const std::string gbkFolder = platform::toGbk(folder).toStdString();
    EXPECT_EQ(quillex::TrimFolder(gbkFolder, 5000), 1700u) << "within its size nothing goes";
    // Trimming to 1000 skips the .part file and kept.gif, the file just fetched. It then removes
    // old.gif (1300 left) and mid.txt (1000 left) and stops, so new.jpg stays.
    EXPECT_EQ(quillex::TrimFolder(gbkFolder, 1000, gbkFolder + "/kept.gif"), 1000u);
    QStringList left = QDir(folder).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("arriving.gif.part"), QStringLiteral("kept.gif"),
                                 QStringLiteral("new.jpg")}));
}

} // namespace
