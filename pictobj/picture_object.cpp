#include "pictobj/picture_object.h"

#include "platform/gbk/gbk.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMovie>
#include <QPainter>

#include <new>

namespace pictobj {
namespace {

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// Chat pictures are small; a bigger file is not read at all.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
constexpr qsizetype kSharedStills = 256;

// A JPEG whose scan has no end marker after it was cut short.
bool jpegComplete(const QByteArray& data) {
    const qsizetype scan = data.lastIndexOf(QByteArray("\xFF\xDA", 2));
    return scan >= 0 && data.indexOf(QByteArray("\xFF\xD9", 2), scan + 2) >= 0;
}

class CClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IClassFactory, this}};
        return platform::queryFromTable(iid, out, table);
    }
    // The factory lives as long as the library.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) CPictureObject();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

} // namespace

bool CheckPicture(const QByteArray& data, QString* format, QSize* size, int32_t* frames) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QString kind = QString::fromLatin1(reader.format()).toLower();
    if (kind != QLatin1String("gif") && kind != QLatin1String("jpeg") && kind != QLatin1String("jpg") &&
        kind != QLatin1String("bmp"))
        return false;
    auto withinLimits = [](QSize s) {
        return s.isValid() && !s.isEmpty() && s.width() <= kPictureMaxSide && s.height() <= kPictureMaxSide &&
               int64_t(s.width()) * s.height() <= kPictureMaxPixels;
    };
    if (!withinLimits(reader.size()))
        return false;
    // Every frame of a GIF is drawn on its logical screen, whatever size its first image claims.
    if (kind == QLatin1String("gif")) {
        if (data.size() < 10)
            return false;
        const auto byte = [&](int i) { return int(static_cast<unsigned char>(data[i])); };
        if (!withinLimits(QSize(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8)))
            return false;
    }
    if ((kind == QLatin1String("jpeg") || kind == QLatin1String("jpg")) && !jpegComplete(data))
        return false;
    QImage first;
    if (!reader.read(&first) || first.isNull() || !withinLimits(first.size()))
        return false;
    if (format != nullptr)
        *format = kind == QLatin1String("jpg") ? QStringLiteral("jpeg") : kind;
    if (size != nullptr)
        *size = first.size();
    if (frames != nullptr)
        *frames = kind == QLatin1String("gif") ? std::max(1, reader.imageCount()) : 1;
    return true;
}

CPictureObject::CPictureObject() = default;

CPictureObject::~CPictureObject() {
    Unload();
    if (m_site != nullptr)
        m_site->Release();
}

HRESULT CPictureObject::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IOleObject, static_cast<IOleObject*>(this)},
                                              {&IID_IPictureObject, static_cast<IPictureObject*>(this)}};
    return platform::queryFromTable(iid, out, table);
}

uint32_t CPictureObject::AddRef() {
    return m_refs.increment();
}

uint32_t CPictureObject::Release() {
    const uint32_t left = m_refs.decrement();
    if (left == 0)
        delete this;
    return left;
}

HRESULT CPictureObject::SetClientSite(IOleClientSite* site) {
    if (site != nullptr)
        site->AddRef();
    if (m_site != nullptr)
        m_site->Release();
    m_site = site;
    return S_OK;
}

HRESULT CPictureObject::GetClientSite(IOleClientSite** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = m_site;
    if (m_site != nullptr)
        m_site->AddRef();
    return m_site != nullptr ? S_OK : E_FAIL;
}

HRESULT CPictureObject::GetSize(int32_t* width, int32_t* height) {
    QSize s;
    if (m_movie)
        s = m_movie->currentImage().size();
    else
        s = m_still.size();
    if (width != nullptr)
        *width = s.width();
    if (height != nullptr)
        *height = s.height();
    return S_OK;
}

int32_t CPictureObject::GetFrameCount() {
    return m_frames;
}

void CPictureObject::Draw(QPainter* painter, const QRectF* rect) {
    if (painter == nullptr || rect == nullptr)
        return;
    const QImage image = m_movie ? m_movie->currentImage() : m_still;
    if (!image.isNull())
        painter->drawImage(*rect, image);
}

HRESULT CPictureObject::Describe(IOutString* out) {
    QString text = QStringLiteral("empty");
    if (m_frames > 0) {
        int32_t w = 0, h = 0;
        GetSize(&w, &h);
        text = QStringLiteral("%1 %2x%3 frames=%4 %5").arg(m_format).arg(w).arg(h).arg(m_frames).arg(m_name);
    }
    platform::setOutString(out, platform::toGbk(text).toStdString());
    return S_OK;
}

void CPictureObject::Unload() {
    m_movie.reset();
    m_buffer.reset();
    m_still = QImage();
    m_data.clear();
    m_frames = 0;
    m_format.clear();
    m_name.clear();
}

HRESULT CPictureObject::LoadFile(const char* path) {
    Unload();
    if (path == nullptr || *path == '\0')
        return E_POINTER;
    const QString file = platform::fromGbk(std::string_view(path));
    const QFileInfo info(file);
    // A conversation shows the same face many times: still pictures already read are shared.
    const QString key = file + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    static QHash<QString, QImage> stills;
    if (auto it = stills.constFind(key); it != stills.constEnd()) {
        m_still = *it;
        m_frames = 1;
        m_format = QString::fromLatin1(it->text(QStringLiteral("lexora-format")).toLatin1());
        m_name = info.dir().dirName() + QLatin1Char('/') + info.fileName();
        return S_OK;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes)
        return E_FAIL;
    QByteArray data = in.readAll();
    QString format;
    QSize size;
    int32_t frames = 0;
    if (!CheckPicture(data, &format, &size, &frames))
        return E_FAIL;

    if (frames > 1) {
        m_data = std::move(data);
        m_buffer = std::make_unique<QBuffer>(&m_data);
        m_buffer->open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>(m_buffer.get(), QByteArray("gif"));
        m_movie->setCacheMode(QMovie::CacheNone);
        if (!m_movie->isValid()) {
            Unload();
            return E_FAIL;
        }
        QObject::connect(m_movie.get(), &QMovie::frameChanged, m_movie.get(), [this](int) {
            if (m_site != nullptr)
                m_site->OnViewChange();
        });
        m_movie->start();
    } else {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (!reader.read(&m_still) || m_still.isNull()) {
            Unload();
            return E_FAIL;
        }
        m_still.setText(QStringLiteral("lexora-format"), format);
        if (stills.size() >= kSharedStills)
            stills.clear();
        stills.insert(key, m_still);
    }
    m_frames = frames;
    m_format = format;
    m_name = info.dir().dirName() + QLatin1Char('/') + info.fileName();
    return S_OK;
}

} // namespace pictobj

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_PictureObject))
        return pictobj::CLASS_E_CLASSNOTAVAILABLE;
    static pictobj::CClassFactory factory;
    return factory.QueryInterface(iid, out);
}
