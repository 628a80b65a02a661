// Picture files as a peer's server delivers them, handed to the picture library as the component
// does (through a file). Whatever the bytes, LoadFile either refuses them or gives a picture within
// the size limits; when it takes an animation, every frame decodes within those limits too (what
// the running animation would do, from the bytes as the library corrects them).
// Cost: a picture that takes longer than kMaxDecodeMs to load and run through its frames, or keeps
// more than kMaxKeptBytes, is a finding; run with -malloc_limit_mb=512 so that a single allocation
// beyond that is one too.

#include "fuzz/quillex/fuzz_check.h"
#include "pictobj/picture_object.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int kMaxFrames = 64;
constexpr qint64 kMaxDecodeMs = 2000;
constexpr size_t kMaxKeptBytes = size_t(160) << 20;

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QGuiApplication(qtArgc, qtArgv);
    char folder[] = "/tmp/picture_file_fuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    g_path = std::string(folder) + "/picture.gif";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    const size_t allocatedBefore = __sanitizer_get_current_allocated_bytes();
    QElapsedTimer timer;
    timer.start();
    pictobj::CPictureObject* picture = new pictobj::CPictureObject();
    picture->AddRef();
    const HRESULT hr = picture->LoadFile(g_path.c_str());
    const size_t allocatedAfter = __sanitizer_get_current_allocated_bytes();
    FUZZ_CHECK(allocatedAfter < allocatedBefore || allocatedAfter - allocatedBefore <= kMaxKeptBytes);
    int32_t w = 0, h = 0;
    picture->GetSize(&w, &h);
    if (Succeeded(hr)) {
        FUZZ_CHECK(picture->GetFrameCount() >= 1);
        FUZZ_CHECK(w > 0 && h > 0 && w <= kPictureMaxSide && h <= kPictureMaxSide);
        FUZZ_CHECK(int64_t(w) * h <= kPictureMaxPixels);
        FUZZ_CHECK(picture->GetCost() > 0 && picture->GetCost() <= 2 * kPictureMaxPixels);
        if (picture->GetFrameCount() > 1) {
            QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
            FUZZ_CHECK(pictobj::CheckPicture(bytes, nullptr));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "gif");
            for (int i = 0; i < kMaxFrames && reader.canRead(); ++i) {
                QImage frame;
                if (!reader.read(&frame))
                    break;
                FUZZ_CHECK(frame.width() <= kPictureMaxSide && frame.height() <= kPictureMaxSide);
            }
        }
    } else {
        FUZZ_CHECK(picture->GetFrameCount() == 0 && w == 0 && h == 0 && picture->GetCost() == 0);
    }
    FUZZ_CHECK(timer.elapsed() <= kMaxDecodeMs);
    picture->Release();
    return 0;
}
