// Pictures, anchors and window placeholders in the conversation: objects of the picture library.
#include "quillex/richedit/message_rich_edit.h"

#include "pictobj/pictobj.h"
#include "platform/gbk/gbk.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

constexpr uint32_t kDynamicSize = 8; // the object may change its size (animated pictures)

// Tells the control that one of its objects wants to be drawn again.
class CClientSite final : public platform::RefCounted<IOleClientSite> {
public:
    explicit CClientSite(platform::RichEdit* control) : m_control(control) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IOleClientSite, this}};
        return platform::queryFromTable(iid, out, table);
    }
    HRESULT OnViewChange() override {
        if (m_control)
            m_control->objectChanged();
        return S_OK;
    }

private:
    ~CClientSite() override = default;
    QPointer<platform::RichEdit> m_control;
};

// What the control draws for an object: the picture object, kept with one reference.
class CObjectView final : public platform::RichObject {
public:
    // `pixels` counts the decoded pixels of the conversation's pictures while they are in it.
    CObjectView(IPictureObject* picture, QString label, std::shared_ptr<int64_t> pixels)
        : m_picture(picture), m_label(std::move(label)), m_pixels(std::move(pixels)), m_cost(picture->GetCost()) {
        m_picture->AddRef();
        *m_pixels += m_cost;
    }
    ~CObjectView() override {
        *m_pixels -= m_cost;
        m_picture->Release();
    }
    CObjectView(const CObjectView&) = delete;
    CObjectView& operator=(const CObjectView&) = delete;

    QSize sizePixels() const override {
        int32_t w = 0, h = 0;
        m_picture->GetSize(&w, &h);
        return QSize(w, h);
    }
    void paint(QPainter& painter, const QRectF& rect) override { m_picture->Draw(&painter, &rect); }
    QString describe() const override {
        platform::OutString text;
        m_picture->Describe(&text);
        return platform::fromGbk(text.str()) + m_label;
    }

private:
    IPictureObject* m_picture;
    QString m_label;
    std::shared_ptr<int64_t> m_pixels;
    int64_t m_cost;
};

// A frame with a text in it, drawn by the control itself.
class CFrameView final : public platform::RichObject {
public:
    CFrameView(QSize size, QString text) : m_size(size), m_text(std::move(text)) {}
    QSize sizePixels() const override { return m_size; }
    void paint(QPainter& painter, const QRectF& rect) override {
        painter.save();
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.drawText(rect.adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, m_text);
        painter.restore();
    }
    QString describe() const override { return QStringLiteral("frame %1x%2 %3").arg(m_size.width()).arg(m_size.height()).arg(m_text); }

private:
    QSize m_size;
    QString m_text;
};

// The picture library stays loaded once loaded: its objects may live as long as the process.
// Never destroyed: pictures made by the library may be released during the process's exit.
std::mutex g_librariesLock;
auto* const g_libraries = new std::map<std::string, std::unique_ptr<platform::Library>>();

bool LibraryLoaded(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_librariesLock);
    auto it = g_libraries->find(platform::gbkToUtf8(folder) + "/libpictobj.so");
    return it != g_libraries->end() && it->second != nullptr;
}

DllGetClassObjectFn LibraryExport(const std::string& folder) {
    auto* libraries = g_libraries;
    std::lock_guard<std::mutex> guard(g_librariesLock);
    // The host's folder is in the system code page; the file system takes UTF-8.
    const std::string path = platform::gbkToUtf8(folder) + "/libpictobj.so";
    auto& library = (*libraries)[path];
    if (!library) {
        auto opened = std::make_unique<platform::Library>();
        if (!opened->open(path))
            return nullptr;
        library = std::move(opened);
    }
    return reinterpret_cast<DllGetClassObjectFn>(library->symbol("DllGetClassObject"));
}

// Makes a folder the current directory for its lifetime and always restores the previous one.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& folder) {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) != nullptr)
            m_previous = buffer;
        if (!folder.empty() && chdir(platform::gbkToUtf8(folder).c_str()) != 0)
            errno = 0;
    }
    ~CurrentDirectory() {
        if (!m_previous.empty() && chdir(m_previous.c_str()) != 0)
            errno = 0;
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string m_previous;
};

// The screen's resolution, read once per process.
QSize ScreenResolution() {
    static const QSize dpi = [] {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return QSize(qRound(screen->logicalDotsPerInchX()), qRound(screen->logicalDotsPerInchY()));
        return QSize(96, 96);
    }();
    return dpi;
}

} // namespace

int32_t PixelsToHimetric(int32_t pixels, int32_t pixelsPerInch) {
    if (pixelsPerInch <= 0)
        return 0;
    return static_cast<int32_t>((int64_t(pixels) * 2540 + pixelsPerInch / 2) / pixelsPerInch);
}

HRESULT CRichEditBase::CreatePictureObject(IOleObject** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    DllGetClassObjectFn getClassObject = LibraryExport(m_pictureLibraryFolder);
    if (getClassObject == nullptr)
        return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_PictureObject, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (Failed(hr) || factory == nullptr)
        return Failed(hr) ? hr : E_FAIL;
    hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(out));
    factory->Release();
    return hr;
}

int CMessageRichEdit::InsertObject(const std::string& load, uintptr_t user, int32_t extentX, int32_t extentY,
                                   uint32_t flags, const QString& label) {
    if (!m_control)
        return 0;
    // The library's folder is the current directory while the library is loaded; once it is,
    // insertions leave the directory alone (each change of it walks the path in the kernel, which
    // a message of thousands of pictures pays thousands of times).
    std::optional<CurrentDirectory> directory;
    if (!LibraryLoaded(m_pictureLibraryFolder))
        directory.emplace(m_pictureLibraryFolder);
    IOleObject* object = nullptr;
    IPictureObject* picture = nullptr;
    int inserted = 0;
    m_overBudget = false;
    try {
        if (Succeeded(CreatePictureObject(&object)) && object != nullptr &&
            Succeeded(object->QueryInterface(IID_IPictureObject, reinterpret_cast<void**>(&picture))) &&
            picture != nullptr) {
            if (m_site == nullptr) {
                m_site = new CClientSite(m_control.data());
                m_site->AddRef();
            }
            object->SetClientSite(static_cast<IOleClientSite*>(m_site));
            const HRESULT loaded =
                load.empty() ? S_OK : picture->LoadFileWithin(load.c_str(), kConversationPixels - *m_pixels);
            m_overBudget = loaded == E_OUTOFMEMORY;
            if (Succeeded(loaded)) {
                platform::ObjectInfo info;
                info.object = std::make_shared<CObjectView>(picture, label, m_pixels);
                info.user = user;
                info.extentX = extentX;
                info.extentY = extentY;
                info.flags = flags;
                inserted = m_control->insertObject(info) ? 1 : 0;
            }
        }
    } catch (...) {
        inserted = 0;
    }
    if (picture != nullptr)
        picture->Release();
    if (object != nullptr)
        object->Release();
    return inserted;
}

int CMessageRichEdit::InsertPicture(const std::string& path, ElementRecord* element) {
    if (path.empty())
        return 0;
    const QString label = element != nullptr ? QStringLiteral(" kind=%1").arg(int(element->kind)) : QString();
    return InsertObject(path, reinterpret_cast<uintptr_t>(element), 0, 0, kDynamicSize, label);
}

int CMessageRichEdit::InsertFramePlaceholder(QSize size, const QString& text) {
    if (!m_control)
        return 0;
    platform::ObjectInfo info;
    info.object = std::make_shared<CFrameView>(size.expandedTo(QSize(16, 16)), text.left(255));
    return m_control->insertObject(info) ? 1 : 0;
}

int CMessageRichEdit::InsertBlankAnchor() {
    return InsertObject(std::string(), 0, 0, 1, kDynamicSize, QStringLiteral(" anchor"));
}

int CMessageRichEdit::InsertWindowPlaceholder(HWND window) {
    if (!m_control)
        return 0;
    QSize size(200, 200);
    QString what = QStringLiteral("window");
    if (QWidget* widget = platform::WidgetFromHandle(window)) {
        size = widget->size();
        what = widget->objectName();
    }
    const QSize dpi = ScreenResolution();
    const int32_t position = m_control->selection().cpMin;
    const QString label = QStringLiteral(" %1 %2x%3 kind=100").arg(what).arg(size.width()).arg(size.height());
    if (InsertObject(std::string(), reinterpret_cast<uintptr_t>(window), PixelsToHimetric(size.width(), dpi.width()),
                     PixelsToHimetric(size.height(), dpi.height()), 0, label) == 0)
        return 0;
    auto record = std::make_unique<ElementRecord>();
    record->kind = ElementRecord::Window;
    record->path = std::to_string(reinterpret_cast<intptr_t>(window));
    record->position = position;
    m_elements.push_back(std::move(record));
    // Inside a group the layout is not done yet; the group's end moves every window.
    if (!m_control->inEditGroup())
        MoveEmbeddedWindows();
    return 1;
}

void CMessageRichEdit::InsertSendingPicture(const std::string& localPath, const std::string& descriptor) {
    if (!m_control)
        return;
    auto owned = std::make_unique<ElementRecord>();
    ElementRecord* record = owned.get();
    record->kind = ElementRecord::Downloading;
    record->path = localPath;
    record->descriptor = descriptor;
    record->position = TextLength();
    m_elements.push_back(std::move(owned));
    if (InsertPicture(m_appFolder + "/dat/sendingBmp.gif", record) == 0)
        InsertPicture(m_appFolder + "/tmdat/sendingBmp.gif", record);
}

void CMessageRichEdit::InsertNotFoundPicture() {
    if (!m_control)
        return;
    auto owned = std::make_unique<ElementRecord>();
    ElementRecord* record = owned.get();
    record->kind = ElementRecord::NotFound;
    m_elements.push_back(std::move(owned));
    if (InsertPicture(m_appFolder + "/dat/NotFound.gif", record) == 0)
        InsertPicture(m_appFolder + "/tmdat/NotFound.gif", record);
}

void CMessageRichEdit::InsertEmbedLinkIcon(int persistent) {
    if (!m_control)
        return;
    const int32_t end = TextLength();
    m_control->setSelection(end, end);
    const bool inserted = InsertPicture(m_appFolder + "/dat/EmbedLink.gif", nullptr) != 0 ||
                          InsertPicture(m_appFolder + "/tmdat/NotFound.gif", nullptr) != 0;
    if (inserted) {
        // The icon follows the link and is not part of it: with the link's effect, the link would
        // reach over it, no longer match its recorded range, and a click would open its text.
        m_control->setSelection(end, end + 1);
        platform::CharFormat plain;
        plain.mask = platform::CFM_LINK;
        m_control->setSelectionCharFormat(plain);
        m_control->setSelection(end + 1, end + 1);
    }
    // Without an icon the position holds whatever comes next, which dropping the anchors would blank.
    if (inserted && persistent == 0)
        m_anchors.push_back(end);
    AppendText("", m_defaultFormat, 0, 0);
}
