#include "resources.h"

#include "skin_log.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>

#include <cmath>

namespace {

// The resource at `path` decoded, or null when it cannot be opened.
Image ReadPng(const QString& path, qreal ratio)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSkin).noquote() << "resource" << path << ": open failed:" << file.errorString();
        return nullptr;
    }
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "PNG");
    auto image = std::make_unique<QImage>();
    if (!reader.read(image.get())) {
        qCWarning(lcSkin).noquote() << "resource" << path << ": PNG decoding failed:" << reader.errorString();
        *image = QImage();
    }
    image->setDevicePixelRatio(ratio);
    return image;
}

} // namespace

Image LoadPngResource(unsigned id)
{
    // The highest ratio of all screens: a window moved to the denser
    // screen stays sharp, and one on a 1x screen is drawn smaller.
    return LoadPngResource(id, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

Image LoadPngResource(unsigned id, qreal devicePixelRatio)
{
    const QString plain = QStringLiteral(":/png/%1.png").arg(id);
    if (devicePixelRatio > 1) {
        const QString dense = QStringLiteral(":/png/%1@2x.png").arg(id);
        // A picture without its 2x drawing is still shown, upscaled.
        if (QFile::exists(dense) || !QFile::exists(plain)) return ReadPng(dense, 2);
        qCWarning(lcSkin).noquote() << "resource" << dense << ": not found; the 1x picture" << plain
                                    << "is shown upscaled";
    }
    return ReadPng(plain, 1);
}

Image CutCell(const QImage* sheet, int x, int y, int width, int height)
{
    if (!sheet || sheet->isNull() || width <= 0 || height <= 0 || x < 0 || y < 0) return nullptr;
    const qreal ratio = sheet->devicePixelRatio();
    const QSize logical = (QSizeF(sheet->size()) / ratio).toSize();
    // 64-bit sums: a huge width must not wrap around into the sheet.
    if (static_cast<long long>(x) + width > logical.width() || static_cast<long long>(y) + height > logical.height()) {
        qCWarning(lcSkin) << "cell" << x << y << width << "x" << height << "reaches outside the" << logical.width()
                          << "x" << logical.height() << "sheet";
        return nullptr;
    }
    const auto device = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
    QImage cell = sheet->copy(device(x), device(y), device(width), device(height));
    if (cell.isNull()) {
        qCWarning(lcSkin) << "cell" << x << y << width << "x" << height << ": copy failed (out of memory)";
        return nullptr;
    }
    cell.setDevicePixelRatio(ratio);
    return std::make_unique<QImage>(std::move(cell));
}
