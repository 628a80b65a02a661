#include "law/reader/word_basic.h"

#include "platform/rtf/rtf_writer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <utility>

namespace law::reader {
namespace {

AutomationFactory& factory() {
    static AutomationFactory f;
    return f;
}

// Collects the document and opens it in the word processor as an RTF file when released: the
// word processors of this platform take no text from another program while they run.
class DesktopWordBasic final : public WordBasic {
public:
    explicit DesktopWordBasic(QStringList command) : command_(std::move(command)) {}

    void FileNew() override {
        text_.clear();
        document_ = true;
    }
    void AppShow() override { shown_ = true; }
    void Insert(const QString& text) override {
        if (!document_)
            throw AutomationError("Insert: there is no document");
        text_ += text;
    }

    void Release() override {
        if (!document_ || !shown_)
            return;
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/lexora-XXXXXX.rtf"));
        file.setAutoRemove(false); // the word processor reads it after we are gone
        QFont font(QStringLiteral("宋体"));
        font.setPointSize(12);
        platform::rtf::Document doc;
        doc.runs.push_back({QString(text_).replace(QChar(13), QChar(10)), font, QColor(0, 0, 0)});
        const QByteArray rtf = platform::rtf::write(doc);
        if (!file.open() || file.write(rtf) != rtf.size() || !file.flush())
            throw AutomationError(("cannot write the document: " + file.errorString()).toStdString());
        file.close();
        // Read-only, so that a word processor opened without the new-document switch asks where to
        // save rather than writing into the temporary folder.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QStringList args = command_.mid(1);
        args << file.fileName();
        if (!QProcess::startDetached(command_.first(), args)) {
            file.remove();
            throw AutomationError(("cannot start " + command_.first()).toStdString());
        }
    }

private:
    QStringList command_;
    QString text_;
    bool document_ = false;
    bool shown_ = false;
};

} // namespace

QStringList wordProcessorCommand() {
    // "-n": the file is the template of a new, untitled document, as the word processor's own
    // "new document" makes one; saving it asks for a name.
    if (const QString p = QStandardPaths::findExecutable(QStringLiteral("lowriter")); !p.isEmpty())
        return {p, QStringLiteral("-n")};
    for (const char* name : {"libreoffice", "soffice"})
        if (const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name)); !p.isEmpty())
            return {p, QStringLiteral("--writer"), QStringLiteral("-n")};
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (mime.isEmpty() || open.isEmpty())
        return {};
    for (const char* type : {"text/rtf", "application/rtf"}) {
        QProcess query;
        query.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(type)});
        if (query.waitForFinished(5000) && query.exitCode() == 0 &&
            !QString::fromUtf8(query.readAllStandardOutput()).trimmed().isEmpty())
            return {open};
    }
    return {};
}

std::unique_ptr<WordBasic> createOleObject(const QString& progId) {
    if (factory())
        return factory()(progId);
    if (progId != QLatin1String("Word.Basic"))
        throw AutomationError(("Invalid class string: " + progId).toStdString());
    QStringList command = wordProcessorCommand();
    if (command.isEmpty())
        throw AutomationError("no word processor is installed");
    return std::make_unique<DesktopWordBasic>(std::move(command));
}

QString safeFileName(const QString& title, const QString& extension) {
    constexpr qsizetype kMaxBytes = 255;
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        if (c == u'/')
            name += QChar(0xFF0F); // the full-width solidus reads the same
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            name += u'_';
        else
            name += c;
    }
    if (name.isEmpty() || name == u'.' || name == QLatin1String(".."))
        name = QStringLiteral("法规");
    // Whole characters only: a surrogate pair is kept or dropped together.
    const qsizetype room = kMaxBytes - extension.toUtf8().size();
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype width = name[end].isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype size = QStringView(name).mid(end, width).toUtf8().size();
        if (bytes + size > room)
            break;
        bytes += size;
        end += width;
    }
    name.truncate(end);
    return name + extension;
}

QString wordFileName(const QString& title) {
    return safeFileName(title, QStringLiteral(".doc"));
}

AutomationFactory setAutomationFactory(AutomationFactory f) {
    return std::exchange(factory(), std::move(f));
}

} // namespace law::reader
