/*
 * Reads a picture by its extension and then by its content, fits it to a screen size as 24-bit RGB
 * in one of three fittings, and compares two pictures on a 6 x 6 grid of smoothed cells.
 * fitPicture works on an RGB888 copy, so a picture already of the right size comes back converted
 * but otherwise untouched. compareCells reduces each side on its own, so the two images need not
 * share a size.
 */
#include "proof/media_pictures.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace tavrel {

QImage readPicture(const std::string& path, QString* error)
{
    const QString file = QString::fromStdString(path);
    QImageReader byName(file);
    QImage image = byName.read();
    if (!image.isNull())
        return image;
    // A ".jpg" that holds PNG data is still a picture.
    QImageReader byContent(file);
    // The second reader ignores the extension, and only its error text is reported.
    byContent.setDecideFormatFromContent(true);
    image = byContent.read();
    if (image.isNull() && error)
        *error = byContent.errorString();
    return image;
}

QImage fitPicture(const QImage& picture, std::int32_t w, std::int32_t h, std::int32_t mode, bool smoothPaint)
{
    const QImage rgb = picture.format() == QImage::Format_RGB888 ? picture : picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.width() == w && rgb.height() == h)
        return rgb;
    if (mode != 1 && mode != 2)
        return rgb.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage scaled = rgb.scaled(w, h, mode == 1 ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation);
    QImage canvas(w, h, QImage::Format_RGB888);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, smoothPaint);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothPaint);
    // The offset centres the scaled picture. For example, 1000 x 1000 into 1920 x 1080 fits as
    // 1080 x 1080 drawn at (420, 0). Covering gives 1920 x 1920 drawn at (0, -420), so the
    // overflow is cut evenly from top and bottom.
    painter.drawImage(QPointF((scaled.width() - w) * -0.5, (scaled.height() - h) * -0.5), scaled);
    painter.end();
    return canvas;
}

CellDifference compareCells(const QImage& a, const QImage& b)
{
    const auto cells = [](const QImage& image) {
        const int qw = std::max(1, image.width() / 4);
        const int qh = std::max(1, image.height() / 4);
        // A 1920 x 1080 picture becomes 480 x 270, then 6 x 6. max(1, ...) keeps pictures under 4
        // pixels wide or high from scaling to an empty size.
        return image.convertToFormat(QImage::Format_RGB32)
            .scaled(qw, qh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(6, 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    if (a.isNull() || b.isNull())
        return {255 * 3, 36, 36 * 255 * 3};
    const QImage x = cells(a);
    const QImage y = cells(b);
    CellDifference out;
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 6; ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            out.maxDiff = std::max(out.maxDiff, d);
            if (d > 32)
                ++out.bitErrors;
            out.distance += d;
        }
    }
    return out;
}

} // namespace tavrel
