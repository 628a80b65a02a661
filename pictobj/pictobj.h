#pragma once

// The picture-object library (libpictobj.so): still and animated pictures (GIF, JPEG, BMP) that a
// rich edit shows inline. Exported: DllGetClassObject, which hands out the class factory of the
// picture class. A picture object answers IUnknown, IOleObject and the picture interface.

#include "platform/com/ole.h"

class QPainter;
class QRectF;

// {06ADA938-0FB0-4BC0-B19B-0A38AB17F182}
inline constexpr CLSID CLSID_PictureObject = {
    0x06ADA938, 0x0FB0, 0x4BC0, {0xB1, 0x9B, 0x0A, 0x38, 0xAB, 0x17, 0xF1, 0x82}};
// {0C1CF2DF-05A3-4FEF-8CD4-F5CFC4355A16}
inline constexpr IID IID_IPictureObject = {
    0x0C1CF2DF, 0x05A3, 0x4FEF, {0x8C, 0xD4, 0xF5, 0xCF, 0xC4, 0x35, 0x5A, 0x16}};

class IPictureObject : public IUnknown {
public:
    // 3: size of the picture in pixels (0 x 0 before a picture is loaded)
    virtual HRESULT GetSize(int32_t* width, int32_t* height) = 0;
    // 4: number of frames (1 for a still picture, 0 when nothing is loaded)
    virtual int32_t GetFrameCount() = 0;
    // 5: draws the current frame into the rectangle
    virtual void Draw(QPainter* painter, const QRectF* rect) = 0;
    // 6: a few words on what the object shows ("gif 24x24 frames=1 face/14.gif")
    virtual HRESULT Describe(IOutString* out) = 0;
    // 7: loads a picture file; path in the system code page. Negative: the file is not a picture
    // this library can show (missing, unreadable, not what it claims, too large).
    virtual HRESULT LoadFile(const char* path) = 0;
    // 8: LoadFile, refusing (E_OUTOFMEMORY) before decoding a picture that would hold more than
    // maxPixels decoded pixels, or more than the process has left for pictures.
    virtual HRESULT LoadFileWithin(const char* path, int64_t maxPixels) = 0;
    // 9: decoded pixels this object holds (0 when nothing is loaded)
    virtual int64_t GetCost() = 0;

protected:
    ~IPictureObject() = default;
};

// Pictures larger than this in either direction, or with more pixels per frame, are refused.
inline constexpr int32_t kPictureMaxSide = 4096;
inline constexpr int64_t kPictureMaxPixels = 4096LL * 4096LL;
