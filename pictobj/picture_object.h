#pragma once

#include "pictobj/pictobj.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>


namespace pictobj {

class SharedAnimation;

// One picture in a rich edit: a still image, or a GIF animation that runs on the GUI thread's
// event loop (shared by the objects that show the same file) and tells its client site about each
// new frame.
class CPictureObject final : public platform::RefCounted<IOleObject, IPictureObject> {
public:
    CPictureObject();
    CPictureObject(const CPictureObject&) = delete;
    CPictureObject& operator=(const CPictureObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** out) override;

    // IPictureObject
    HRESULT GetSize(int32_t* width, int32_t* height) override;
    int32_t GetFrameCount() override;
    void Draw(QPainter* painter, const QRectF* rect) override;
    HRESULT Describe(IOutString* out) override;
    HRESULT LoadFile(const char* path) override;
    HRESULT LoadFileWithin(const char* path, int64_t maxPixels) override;
    int64_t GetCost() override;

    // The animation it shows moved on to another frame.
    void FrameChanged();

private:
    ~CPictureObject() override;
    void Unload();

    IOleClientSite* m_site = nullptr;
    QImage m_still;
    std::shared_ptr<SharedAnimation> m_animation;
    QString m_format;
    QString m_name;
    int32_t m_frames = 0;
    int64_t m_cost = 0; // decoded pixels admitted for this object
};

struct PictureFacts {
    QString format; // "gif", "jpeg" or "bmp"
    QSize size;     // of what is drawn
    int32_t frames = 0;
    int64_t pixels = 0; // what showing it takes decoded
};

// Checks picture bytes before anything is decoded: the format (by content), the sizes of the
// picture and of every GIF frame, and for JPEG that the data is complete and has few scans. A GIF's
// logical screen is cut in `data` to what its frames cover.
bool CheckPicture(QByteArray& data, PictureFacts* facts);

} // namespace pictobj
