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

#include <algorithm>
#include <atomic>
#include <new>

namespace pictobj {
namespace {

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// Chat pictures are small; a bigger file is not read at all.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// A progressive JPEG's scans are each decoded over the whole picture: real pictures have a dozen
// or so. A small picture may have up to kMaxJpegScans, a large one fewer, so that no picture takes
// much more than half a second to decode (a scan of 4096 x 4096 pixels takes about 30 ms).
constexpr int kMaxJpegScans = 100;
constexpr int kMinJpegScans = 16;
constexpr int64_t kJpegScanPixels = 256LL * 1024 * 1024;
// Decoded pixels of every picture object of the process together.
constexpr int64_t kProcessPixels = 192LL * 1024 * 1024;
// Stills read once and shared by the objects that show the same file, up to this many bytes.
constexpr qsizetype kSharedStillBytes = 64 * 1024 * 1024;

std::atomic<int64_t> g_livePixels{0};
std::atomic<int> g_liveObjects{0};

struct SharedStills {
    QHash<QString, QImage> images;
    qsizetype bytes = 0;
    void clear() {
        images.clear();
        bytes = 0;
    }
};
// Stills and animations shared by the objects that show the same file. Picture objects may be
// released during the process's exit, after these are gone: they look at g_sharedAlive first (its
// guard, defined after them, goes before them).
SharedStills g_stills;
QHash<QString, std::weak_ptr<SharedAnimation>> g_animations;
bool g_sharedAlive = false;
struct SharedGuard {
    SharedGuard() { g_sharedAlive = true; }
    ~SharedGuard() { g_sharedAlive = false; }
} g_sharedGuard;

SharedStills& sharedStills() {
    return g_stills;
}

// A JPEG whose scan has no end marker after it was cut short.
bool jpegComplete(const QByteArray& data) {
    const qsizetype scan = data.lastIndexOf(QByteArray("\xFF\xDA", 2));
    return scan >= 0 && data.indexOf(QByteArray("\xFF\xD9", 2), scan + 2) >= 0;
}

// Start-of-scan markers: inside entropy-coded data a 0xFF byte is always followed by 0x00 or a
// restart marker, so every 0xFF 0xDA starts a scan.
int jpegScans(const QByteArray& data) {
    int scans = 0;
    for (qsizetype at = data.indexOf("\xFF\xDA"); at >= 0 && scans <= kMaxJpegScans; at = data.indexOf("\xFF\xDA", at + 2))
        ++scans;
    return scans;
}

int le16(const uchar* p) {
    return p[0] | p[1] << 8;
}

// The frames of a GIF as its blocks give them; the walk stops where the blocks stop holding
// together, as the decoder does.
struct GifFrames {
    int count = 0;
    int right = 0;  // how far the frames reach across the logical screen
    int bottom = 0;
    int64_t largest = 0; // pixels of the largest frame
    int widest = 0;
    int tallest = 0;
};

GifFrames scanGif(const QByteArray& data) {
    GifFrames out;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const size_t n = size_t(data.size());
    if (n < 13)
        return out;
    size_t pos = 13;
    if (p[10] & 0x80)
        pos += size_t(3) << ((p[10] & 7) + 1);
    const auto skipSubBlocks = [&] {
        while (pos < n) {
            const uchar length = p[pos++];
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    };
    while (pos < n) {
        const uchar block = p[pos++];
        if (block == 0x21) { // extension: label, then data blocks
            ++pos;
            if (!skipSubBlocks())
                break;
        } else if (block == 0x2C) { // image: position, size, flags, colours, code size, data blocks
            if (pos + 9 > n)
                break;
            const int left = le16(p + pos), top = le16(p + pos + 2), w = le16(p + pos + 4), h = le16(p + pos + 6);
            const uchar flags = p[pos + 8];
            pos += 9;
            if (flags & 0x80)
                pos += size_t(3) << ((flags & 7) + 1);
            ++pos;
            ++out.count;
            out.right = std::max(out.right, left + w);
            out.bottom = std::max(out.bottom, top + h);
            out.widest = std::max(out.widest, w);
            out.tallest = std::max(out.tallest, h);
            out.largest = std::max(out.largest, int64_t(w) * h);
            if (!skipSubBlocks())
                break;
        } else {
            break; // the trailer, or something the decoder stops at too
        }
    }
    return out;
}

bool withinLimits(QSize s) {
    return s.isValid() && !s.isEmpty() && s.width() <= kPictureMaxSide && s.height() <= kPictureMaxSide &&
           int64_t(s.width()) * s.height() <= kPictureMaxPixels;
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

bool CheckPicture(QByteArray& data, PictureFacts* facts) {
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QString kind;
    QSize size;
    {
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        kind = QString::fromLatin1(reader.format()).toLower();
        size = reader.size();
    }
    if (kind == QLatin1String("jpg"))
        kind = QStringLiteral("jpeg");
    if (kind != QLatin1String("gif") && kind != QLatin1String("jpeg") && kind != QLatin1String("bmp"))
        return false;
    int32_t frames = 1;
    int64_t pixels = int64_t(size.width()) * size.height();
    if (kind == QLatin1String("gif")) {
        // A logical screen larger than what its frames cover is drawn no larger than they reach:
        // the header is corrected before the decoder sizes its images by it.
        const GifFrames scanned = scanGif(data);
        if (scanned.count == 0 || scanned.largest > kPictureMaxPixels || scanned.widest > kPictureMaxSide ||
            scanned.tallest > kPictureMaxSide)
            return false;
        auto* header = reinterpret_cast<uchar*>(data.data());
        const int width = std::min(le16(header + 6), scanned.right);
        const int height = std::min(le16(header + 8), scanned.bottom);
        if (width > 0 && height > 0) {
            header[6] = uchar(width);
            header[7] = uchar(width >> 8);
            header[8] = uchar(height);
            header[9] = uchar(height >> 8);
        }
        size = QSize(std::max(width, scanned.widest), std::max(height, scanned.tallest));
        frames = scanned.count;
        // A running animation holds the frame it shows and the screen it draws on.
        pixels = int64_t(size.width()) * size.height() * (frames > 1 ? 2 : 1);
    }
    if (!withinLimits(size))
        return false;
    if (kind == QLatin1String("jpeg")) {
        const int64_t scansAllowed = std::clamp<int64_t>(kJpegScanPixels / std::max<int64_t>(1, pixels),
                                                         kMinJpegScans, kMaxJpegScans);
        if (!jpegComplete(data) || jpegScans(data) > scansAllowed)
            return false;
    }
    if (facts != nullptr) {
        facts->format = kind;
        facts->size = size;
        facts->frames = frames;
        facts->pixels = pixels;
    }
    return true;
}

// One running animation of a file, shown by every object that loaded it: its frames are decoded
// once however many copies the conversations show.
class SharedAnimation {
public:
    static QHash<QString, std::weak_ptr<SharedAnimation>>& running() { return g_animations; }
    static std::shared_ptr<SharedAnimation> find(const QString& key) {
        auto it = running().constFind(key);
        return it != running().constEnd() ? it->lock() : nullptr;
    }
    // The animation of checked GIF bytes, started; null when its first frame does not decode.
    static std::shared_ptr<SharedAnimation> make(const QString& key, QByteArray data, const PictureFacts& facts) {
        {
            QBuffer first(&data);
            first.open(QIODevice::ReadOnly);
            QImageReader reader(&first, "gif");
            QImage image;
            if (!reader.read(&image) || image.isNull() || !withinLimits(image.size()))
                return nullptr;
        }
        auto made = std::shared_ptr<SharedAnimation>(new SharedAnimation(key, std::move(data), facts));
        if (!made->m_movie->isValid())
            return nullptr;
        running().insert(key, made);
        made->m_movie->start();
        return made;
    }
    ~SharedAnimation() {
        if (!g_sharedAlive)
            return;
        auto it = running().find(m_key);
        if (it != running().end() && it->expired())
            running().erase(it);
    }

    QImage currentImage() const { return m_movie->currentImage(); }
    int64_t pixels() const { return m_pixels; }
    int32_t frames() const { return m_frames; }
    void add(CPictureObject* viewer) { m_viewers.push_back(viewer); }
    void remove(CPictureObject* viewer) { std::erase(m_viewers, viewer); }

private:
    SharedAnimation(QString key, QByteArray data, const PictureFacts& facts)
        : m_key(std::move(key)), m_data(std::move(data)), m_pixels(facts.pixels), m_frames(facts.frames) {
        m_buffer.setBuffer(&m_data);
        m_buffer.open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>(&m_buffer, QByteArray("gif"));
        m_movie->setCacheMode(QMovie::CacheNone);
        QObject::connect(m_movie.get(), &QMovie::frameChanged, m_movie.get(), [this](int) {
            const std::vector<CPictureObject*> viewers = m_viewers;
            for (CPictureObject* viewer : viewers)
                viewer->FrameChanged();
        });
    }

    QString m_key;
    QByteArray m_data;
    QBuffer m_buffer;
    std::unique_ptr<QMovie> m_movie;
    int64_t m_pixels;
    int32_t m_frames;
    std::vector<CPictureObject*> m_viewers;
};

void CPictureObject::FrameChanged() {
    if (m_site != nullptr)
        m_site->OnViewChange();
}

CPictureObject::CPictureObject() {
    ++g_liveObjects;
}

CPictureObject::~CPictureObject() {
    Unload();
    // The last picture of the process is gone (its conversations are closed): so are the stills.
    if (--g_liveObjects == 0 && g_sharedAlive)
        sharedStills().clear();
    if (m_site != nullptr)
        m_site->Release();
}

HRESULT CPictureObject::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IOleObject, static_cast<IOleObject*>(this)},
                                              {&IID_IPictureObject, static_cast<IPictureObject*>(this)}};
    return platform::queryFromTable(iid, out, table);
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
    if (m_animation)
        s = m_animation->currentImage().size();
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
    const QImage image = m_animation ? m_animation->currentImage() : m_still;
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
    g_livePixels -= m_cost;
    m_cost = 0;
    if (m_animation) {
        m_animation->remove(this);
        m_animation.reset();
    }
    m_still = QImage();
    m_frames = 0;
    m_format.clear();
    m_name.clear();
}

HRESULT CPictureObject::LoadFile(const char* path) {
    return LoadFileWithin(path, kPictureMaxPixels * 2);
}

int64_t CPictureObject::GetCost() {
    return m_cost;
}

HRESULT CPictureObject::LoadFileWithin(const char* path, int64_t maxPixels) {
    Unload();
    if (path == nullptr || *path == '\0')
        return E_POINTER;
    const QString file = platform::fromGbk(std::string_view(path));
    const QFileInfo info(file);
    const QString name = info.dir().dirName() + QLatin1Char('/') + info.fileName();
    // Pixels are admitted before they are decoded: within what the caller and the process allow.
    const auto admit = [&](int64_t pixels) {
        if (pixels > maxPixels || g_livePixels.load() + pixels > kProcessPixels)
            return false;
        m_cost = pixels;
        g_livePixels += pixels;
        return true;
    };
    // A conversation shows the same face many times: still pictures already read are shared.
    const QString key = file + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    SharedStills& stills = sharedStills();
    if (auto it = stills.images.constFind(key); it != stills.images.constEnd()) {
        if (!admit(int64_t(it->width()) * it->height()))
            return E_OUTOFMEMORY;
        m_still = *it;
        m_frames = 1;
        m_format = it->text(QStringLiteral("lexora-format"));
        m_name = name;
        return S_OK;
    }
    // So are animations: every copy shows the same running animation.
    if (std::shared_ptr<SharedAnimation> running = SharedAnimation::find(key)) {
        if (!admit(running->pixels()))
            return E_OUTOFMEMORY;
        m_animation = std::move(running);
        m_animation->add(this);
        m_frames = m_animation->frames();
        m_format = QStringLiteral("gif");
        m_name = name;
        return S_OK;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes)
        return E_FAIL;
    QByteArray data = in.readAll();
    PictureFacts facts;
    if (!CheckPicture(data, &facts))
        return E_FAIL;
    if (!admit(facts.pixels))
        return E_OUTOFMEMORY;

    if (facts.frames > 1) {
        m_animation = SharedAnimation::make(key, std::move(data), facts);
        if (!m_animation) {
            Unload();
            return E_FAIL;
        }
        m_animation->add(this);
    } else {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (!reader.read(&m_still) || m_still.isNull() || !withinLimits(m_still.size())) {
            Unload();
            return E_FAIL;
        }
        m_still.setText(QStringLiteral("lexora-format"), facts.format);
        const qsizetype bytes = m_still.sizeInBytes();
        if (bytes <= kSharedStillBytes) {
            if (stills.bytes + bytes > kSharedStillBytes)
                stills.clear();
            stills.images.insert(key, m_still);
            stills.bytes += bytes;
        }
    }
    m_frames = facts.frames;
    m_format = facts.format;
    m_name = name;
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
