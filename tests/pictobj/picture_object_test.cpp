// The picture library as the component loads it: by path, through its class-object export.
#include "pictobj/pictobj.h"

#include "tests/support/temp_dir.h"
#include "tools/pictures/gif_writer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// A client site kept on the test's stack: Release only counts down and never deletes, so refs can
// be checked directly, and changes counts every OnViewChange call the picture makes.
class Site final : public IOleClientSite {
public:
    // Only IID_IOleClientSite is in the table; any other id is left for queryFromTable to refuse.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IOleClientSite, this}};
        return platform::queryFromTable(iid, out, table);
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT OnViewChange() override {
        ++changes;
        return S_OK;
    }
    uint32_t refs = 1;
    int changes = 0;
};

QImage filled(QColor colour, int w = 16, int h = 16) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Writes the image in the named format into memory through a write-only QBuffer, giving the bytes
// of a file for LoadFile.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class PictureLibrary : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs when the library or its export is
    // missing, and prints the loader's error.
    void SetUp() override {
        ASSERT_TRUE(library.open(PICTOBJ_LIBRARY)) << library.error();
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(library.symbol("DllGetClassObject"));
        ASSERT_NE(nullptr, getClassObject);
    }
    // A new picture object through the factory, as IPictureObject.
    IPictureObject* create() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, getClassObject(CLSID_PictureObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        IOleObject* object = nullptr;
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&object)));
        // The factory and the IOleObject are released once the next interface is held, so the
        // returned picture holds the only reference, and its final Release returns 0, as the first
        // test checks.
        factory->Release();
        IPictureObject* picture = nullptr;
        EXPECT_EQ(S_OK, object->QueryInterface(IID_IPictureObject, reinterpret_cast<void**>(&picture)));
        object->Release();
        return picture;
    }
    // Writes the bytes under the fixture's temporary directory and returns the full path as a
    // std::string.
    std::string write(const char* name, const QByteArray& bytes) {
        testsupport::writeFile(dir.file(QString::fromLatin1(name)), bytes);
        return dir.filePath(QString::fromLatin1(name));
    }

    platform::Library library;
    DllGetClassObjectFn getClassObject = nullptr;
    testsupport::TempDir dir;
};

TEST_F(PictureLibrary, HandsOutOnlyThePictureClassWithoutAggregation) {
    // out starts non-null so the check below can show that a refused class clears it.
    void* out = reinterpret_cast<void*>(1);
    // An interface id passed as the class id is not a class the library hands out.
    EXPECT_EQ(static_cast<HRESULT>(0x80040111u), getClassObject(IID_IOleObject, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(CLSID_PictureObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    Site outer;
    // A non-null outer object asks for aggregation, which the factory refuses with its own code.
    EXPECT_EQ(static_cast<HRESULT>(0x80040110u), factory->CreateInstance(&outer, IID_IOleObject, &out));
    // The factory makes only picture objects, so asking it for an instance as IClassFactory fails.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    factory->Release();

    IPictureObject* picture = create();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(S_OK, picture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    unknown->Release();
    // Both sizes start at -1, so a zero sum shows that GetSize wrote them for a picture with
    // nothing loaded.
    int32_t w = -1, h = -1;
    picture->GetSize(&w, &h);
    EXPECT_EQ(0, w + h);
    EXPECT_EQ(0, picture->GetFrameCount());
    // 0 here means the picture from create held exactly one reference.
    EXPECT_EQ(0u, picture->Release());
}

TEST_F(PictureLibrary, LoadsGifJpegAndBmpAndRefusesWhatIsNotSuchAPicture) {
    const QByteArray jpeg = encoded(filled(Qt::red, 40, 30), "JPG");
    // A 1 x 1 GIF that claims 30,000 x 30,000 pixels, in its header and in its image.
    QByteArray huge = pictures::encodeGif({filled(Qt::blue, 1, 1)});
    // GIF stores 16-bit sizes little-endian: 30000 is 0x7530, so the low byte 0x30 comes first and
    // 0x75 second.
    const char big[2] = {char(30000 & 0xFF), char(30000 >> 8)};
    // Offsets 6 and 8, right after the six-byte signature, hold the logical screen width and
    // height.
    for (int at : {6, 8})
        huge.replace(at, 2, big, 2);
    // 0x2C opens the image descriptor; left and top come next at two bytes each, so the width sits
    // at +5 and the height at +7.
    const qsizetype image = huge.indexOf('\x2C');
    huge.replace(image + 5, 2, big, 2);
    huge.replace(image + 7, 2, big, 2);

    // Worked: named.bmp holds GIF bytes under a BMP name and loads as the 16 x 16 GIF; cut.jpg
    // keeps the first two thirds of the 40 x 30 JPEG and is refused; other.gif holds PNG bytes and
    // is refused.
    const struct {
        const char* name;
        QByteArray bytes;
        bool loads;
        int frames;
        QSize size;
    } cases[] = {
        {"still.gif", pictures::encodeGif({filled(Qt::green)}), true, 1, {16, 16}},
        {"moving.gif",
         pictures::encodeGif({filled(Qt::red), filled(Qt::blue), filled(Qt::green)}, 5),
         true,
         3,
         {16, 16}},
        {"photo.jpg", jpeg, true, 1, {40, 30}},
        {"picture.bmp", encoded(filled(Qt::yellow, 8, 4), "BMP"), true, 1, {8, 4}},
        {"named.bmp", pictures::encodeGif({filled(Qt::green)}), true, 1, {16, 16}}, // the content decides
        {"text.gif", "GIF? no, just some words\n", false, 0, {0, 0}},
        {"cut.jpg", jpeg.left(jpeg.size() * 2 / 3), false, 0, {0, 0}},
        {"huge.gif", huge, false, 0, {0, 0}},
        // Found by fuzzing: 24 x 24 images on a logical screen 11,544 pixels tall, drawn as large
        // as its images.
        {"tall.gif",
         testsupport::readFile(QStringLiteral(PICTOBJ_DATA) + QStringLiteral("/tall_screen.gif")),
         true,
         2,
         {24, 24}},
        {"empty.gif", QByteArray(), false, 0, {0, 0}},
        {"other.gif", encoded(filled(Qt::red), "PNG"), false, 0, {0, 0}},
    };
    // Each case gets a fresh object; a refused file has to leave zero frames and a zero size
    // rather than part of a picture.
    for (const auto& c : cases) {
        IPictureObject* picture = create();
        const HRESULT hr = picture->LoadFile(write(c.name, c.bytes).c_str());
        EXPECT_EQ(c.loads, Succeeded(hr)) << c.name;
        EXPECT_EQ(c.frames, picture->GetFrameCount()) << c.name;
        int32_t w = 0, h = 0;
        picture->GetSize(&w, &h);
        EXPECT_EQ(c.size, QSize(w, h)) << c.name;
        picture->Release();
    }
    IPictureObject* picture = create();
    // A path to no file and a null path both fail.
    EXPECT_TRUE(Failed(picture->LoadFile(dir.filePath(QStringLiteral("missing.gif")).c_str())));
    EXPECT_TRUE(Failed(picture->LoadFile(nullptr)));
    picture->Release();
}

TEST_F(PictureLibrary, AnAnimationRunsAndAsksItsSiteToDrawItAgain) {
    IPictureObject* picture = create();
    IOleObject* object = nullptr;
    ASSERT_EQ(S_OK, picture->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)));
    Site site;
    object->SetClientSite(&site);
    // SetClientSite takes a reference on the site, 1 to 2, and SetClientSite(nullptr) at the end
    // gives it back.
    EXPECT_EQ(2u, site.refs);
    const std::string path =
        write("run.gif", pictures::encodeGif({filled(Qt::red), filled(Qt::blue), filled(Qt::green)}, 2));
    ASSERT_EQ(S_OK, picture->LoadFile(path.c_str()));

    QImage drawn(16, 16, QImage::Format_ARGB32);
    // Paints the current frame over black into 16 x 16 and samples the centre pixel; the frames
    // are red, blue and green, so the colour shows which frame is up.
    auto centre = [&] {
        drawn.fill(Qt::black);
        QPainter painter(&drawn);
        const QRectF all(0, 0, 16, 16);
        picture->Draw(&painter, &all);
        painter.end();
        return drawn.pixelColor(8, 8);
    };
    QSet<QRgb> seen{centre().rgb()};
    QElapsedTimer timer;
    timer.start();
    // The site hears of new frames only while events are processed, so the loop pumps them, for at
    // most 3 s, until the site has been asked three times to redraw.
    while (site.changes < 3 && timer.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        seen.insert(centre().rgb());
    }
    EXPECT_GE(site.changes, 3);
    EXPECT_GE(seen.size(), 2) << "the picture shows other frames";

    // A second copy of the same file runs with the first (one animation for both) and goes alone.
    IPictureObject* copy = create();
    IOleObject* copyObject = nullptr;
    ASSERT_EQ(S_OK, copy->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&copyObject)));
    Site copySite;
    copyObject->SetClientSite(&copySite);
    ASSERT_EQ(S_OK, copy->LoadFile(path.c_str()));
    EXPECT_EQ(3, copy->GetFrameCount());
    // The first site's count is taken here so that its changes during the copy's run can be
    // compared with the copy's.
    const int before = site.changes;
    timer.restart();
    while (copySite.changes < 3 && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(copySite.changes, 3);
    // Both sites follow the one shared animation, so over the same time their counts may differ by
    // at most one.
    EXPECT_NEAR(site.changes - before, copySite.changes, 1) << "both show the same frames";
    // Detaching the site before Release gives back the reference the object took on it.
    copyObject->SetClientSite(nullptr);
    copyObject->Release();
    copy->Release();

    object->SetClientSite(nullptr);
    EXPECT_EQ(1u, site.refs);
    object->Release();
    picture->Release();
}

// What a picture costs is bounded before it is decoded: a GIF's screen shrinks to its frames, a
// progressive JPEG with endless scans is refused at once, and a caller's pixel budget is kept.
TEST_F(PictureLibrary, APictureCostsWhatItShowsWithinTheCallersBudget) {
    // A 1 x 1 frame on a 4,096 x 4,096 logical screen, still and animated.
    auto onLargeScreen = [](int frames) {
        // Each frame is a 1 x 1 blue image; only the number of frames varies.
        std::vector<QImage> images(size_t(frames), filled(Qt::blue, 1, 1));
        QByteArray gif = pictures::encodeGif(images);
        // 4096 is 0x1000, so the little-endian pair is 0x00 then 0x10, written over the screen
        // width at 6 and the height at 8.
        const char side[2] = {char(4096 & 0xFF), char(4096 >> 8)};
        gif.replace(6, 2, side, 2);
        gif.replace(8, 2, side, 2);
        return gif;
    };
    // Progressive JPEGs whose last scan is repeated: a small picture may have many scans, a large
    // one fewer (each scan is decoded over all of its pixels).
    const auto progressiveJpeg = [](int w, int h, int repeats) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // Progressive writing makes the encoder emit several scans, so there is a last scan to
        // copy.
        writer.setProgressiveScanWrite(true);
        writer.write(filled(Qt::red, w, h));
        // 0xFF 0xDA starts a scan and 0xFF 0xD9 ends the image; the last scan runs from its marker
        // up to the end marker.
        const qsizetype lastScan = bytes.lastIndexOf("\xFF\xDA");
        const qsizetype end = bytes.lastIndexOf("\xFF\xD9");
        const QByteArray scan = bytes.mid(lastScan, end - lastScan);
        // The end marker is cut off, the last scan is appended repeats times and the end marker is
        // put back; with 0 repeats the file is the writer's own.
        QByteArray out = bytes.left(end);
        for (int i = 0; i < repeats; ++i)
            out += scan;
        return out + "\xFF\xD9";
    };
    const QByteArray progressive = progressiveJpeg(64, 64, 0);
    const QByteArray endless = progressiveJpeg(64, 64, 1000);

    // Worked: the 1 x 1 still picture reports the frame's 1 x 1, not the 4,096 x 4,096 screen, and
    // costs 1, while the three-frame one costs 2; a 64 x 64 JPEG costs 4,096, so a budget of 4,095
    // is refused with E_OUTOFMEMORY, leaving size and cost at 0.
    const struct {
        const char* name;
        QByteArray bytes;
        int64_t budget;
        HRESULT result;
        QSize size;
        int64_t cost;
    } cases[] = {
        {"screen.gif", onLargeScreen(1), 1 << 20, S_OK, {1, 1}, 1},
        {"screen-moving.gif", onLargeScreen(3), 1 << 20, S_OK, {1, 1}, 2},
        {"progressive.jpg", progressive, 1 << 20, S_OK, {64, 64}, 64 * 64},
        {"endless.jpg", endless, 1 << 20, E_FAIL, {0, 0}, 0},
        {"many-scans.jpg", progressiveJpeg(64, 64, 30), 1 << 20, S_OK, {64, 64}, 64 * 64},
        {"large-many-scans.jpg", progressiveJpeg(4096, 4096, 30), kPictureMaxPixels, E_FAIL, {0, 0}, 0},
        {"over-budget.jpg", progressive, 64 * 64 - 1, E_OUTOFMEMORY, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        IPictureObject* picture = create();
        QElapsedTimer timer;
        timer.start();
        // 1 << 20 is a budget of 1,048,576 pixels, well above the 4,096 of a 64 x 64 picture.
        EXPECT_EQ(c.result, picture->LoadFileWithin(write(c.name, c.bytes).c_str(), c.budget)) << c.name;
        // Every case, loaded or refused, has to return within 2 s.
        EXPECT_LT(timer.elapsed(), 2000) << c.name;
        int32_t w = 0, h = 0;
        picture->GetSize(&w, &h);
        EXPECT_EQ(c.size, QSize(w, h)) << c.name;
        EXPECT_EQ(c.cost, picture->GetCost()) << c.name;
        picture->Release();
    }
}

} // namespace
