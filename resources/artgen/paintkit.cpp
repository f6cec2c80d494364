/*
 * Makes images at a process-wide drawing scale and builds effects and panels on them. A glow is a
 * layer's alpha mask, grown by a soft-edged disc, blurred by three separable box passes and
 * tinted, in that order. The signed-distance helpers feed paintPanel, which samples a caller's
 * field at every pixel centre to write fill and outside shadow. The scale is one global:
 * DrawingScale sets it for its lifetime and restores the previous value on destruction, so scopes
 * unwind in reverse order. Canvases and layers made meanwhile carry that ratio, and the mask
 * functions read it back from the image.
 */
#include "paintkit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace artgen {

namespace {

// Pixels per drawing unit for images created now; 1 until a DrawingScale replaces it.
int g_scale = 1;

// An image of `size` drawing units at the drawing scale: a painter on it
// works in drawing units, and drawing it places it at its size in units.
QImage scaledImage(QSize size, QImage::Format format)
{
    // At scale 2, newCanvas(800, 600) is 1600x1200 pixels, but a painter on it still addresses
    // 800x600 units because of the device pixel ratio.
    QImage image(size * g_scale, format);
    image.setDevicePixelRatio(g_scale);
    image.fill(Qt::transparent);
    return image;
}

// An image like `like` (its size and scale) in another format.
QImage imageLike(const QImage &like, QImage::Format format)
{
    // Left unfilled: dilate, blur and tint each write every pixel of it.
    QImage image(like.size(), format);
    image.setDevicePixelRatio(like.devicePixelRatio());
    return image;
}

} // namespace

DrawingScale::DrawingScale(int scale) : m_previous(g_scale)
{
    g_scale = scale;
}

DrawingScale::~DrawingScale()
{
    g_scale = m_previous;
}

int drawingScale()
{
    return g_scale;
}

QImage newCanvas(int width, int height)
{
    return scaledImage(QSize(width, height), QImage::Format_ARGB32);
}

QImage newLayer(QSize size)
{
    return scaledImage(size, QImage::Format_ARGB32_Premultiplied);
}

void prepare(QPainter &p)
{
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
}

QImage alphaMask(const QImage &layer)
{
    // One alpha byte per pixel, the layout dilate, blur and tint read scanline by scanline.
    return layer.convertToFormat(QImage::Format_Alpha8);
}

QImage dilate(const QImage &mask, double units)
{
    // Zero or negative growth returns the input mask itself.
    if (units <= 0)
        return mask;
    // Units become pixels through the mask's own ratio. For example, 2 units at ratio 2 gives
    // radius 4 and a scan window reaching ceil(4.5) = 5 pixels each way.
    const double radius = units * mask.devicePixelRatio();
    const int w = mask.width(), h = mask.height();
    const int reach = static_cast<int>(std::ceil(radius + 0.5));
    QImage out = imageLike(mask, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            double best = 0;
            for (int dy = -reach; dy <= reach; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= h)
                    continue;
                const uchar *src = mask.constScanLine(sy);
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int sx = x + dx;
                    if (sx < 0 || sx >= w || src[sx] == 0)
                        continue;
                    // Soft edge on the structuring disc keeps the grown
                    // outline anti-aliased.
                    const double weight =
                        std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
                    // The weight is 1 up to radius - 0.5 and 0 from radius + 0.5. With radius 4, a
                    // neighbour 4.2 away contributes 0.3 of its alpha. Each output pixel keeps the
                    // strongest weighted neighbour.
                    best = std::max(best, src[sx] * weight);
                }
            }
            dst[x] = static_cast<uchar>(std::lround(best));
        }
    }
    return out;
}

namespace {

// One box pass along a line of `n` samples spaced `stride` apart.
void boxPass(std::vector<float> &data, int offset, int n, int stride, int radius)
{
    // Copied first because results are written back in place while the running sum still needs the
    // original samples.
    std::vector<float> line(n);
    for (int i = 0; i < n; ++i)
        line[i] = data[offset + i * stride];
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    float sum = 0;
    // Samples past either end count as zero while the divisor stays 2r + 1, so values fade toward
    // the borders. For example, radius 1 on [0, 255, 0] gives 85, 85, 85.
    for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < n) ? line[i] : 0.0f;
    for (int i = 0; i < n; ++i) {
        // Slide the window: add the sample entering at i + r + 1 and drop the one leaving at i -
        // r.
        data[offset + i * stride] = sum * norm;
        const int add = i + radius + 1, sub = i - radius;
        if (add < n)
            sum += line[add];
        if (sub >= 0)
            sum -= line[sub];
    }
}

} // namespace

QImage blur(const QImage &mask, int units)
{
    if (units <= 0)
        return mask;
    // The radius in whole pixels is rounded from units times the mask's ratio.
    const int radius = static_cast<int>(std::lround(units * mask.devicePixelRatio()));
    const int w = mask.width(), h = mask.height();
    std::vector<float> data(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar *src = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            data[static_cast<size_t>(y) * w + x] = src[x];
    }
    // Each pass blurs every row and then every column. Values stay float across all six passes, so
    // rounding and clamping happen only once, below.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            boxPass(data, y * w, w, 1, radius);
        for (int x = 0; x < w; ++x)
            boxPass(data, x, h, w, radius);
    }
    QImage out = imageLike(mask, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < w; ++x)
            dst[x] = static_cast<uchar>(
                std::clamp(std::lround(data[static_cast<size_t>(y) * w + x]), 0L, 255L));
    }
    return out;
}

QImage tint(const QImage &mask, const QColor &colour)
{
    QImage out = imageLike(mask, QImage::Format_ARGB32_Premultiplied);
    const double a = colour.alphaF();
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *src = mask.constScanLine(y);
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            // The mask scales the colour's own alpha: mask 200 with alpha 0.5 gives 100. The
            // colour is then premultiplied to suit the layer format.
            const int alpha = static_cast<int>(std::lround(src[x] * a));
            dst[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha));
        }
    }
    return out;
}

void drawGlow(QPainter &p, const QImage &layer, const Glow &glow)
{
    // The layer's colours are discarded; only its opacity shapes the glow, which is drawn at the
    // offset in painter coordinates.
    QImage mask = alphaMask(layer);
    mask = dilate(mask, glow.spread);
    mask = blur(mask, glow.blurRadius);
    p.drawImage(glow.offset, tint(mask, glow.colour));
}

double sdRoundRect(QPointF p, const QRectF &r, double radius)
{
    const QPointF c = r.center();
    // Folds p into one quadrant about the centre, measured against the rectangle shrunk by the
    // radius. For a 20x20 square with radius 4, the centre gives qx = qy = -6, so the result is -6
    // - 4 = -10.
    const double qx = std::abs(p.x() - c.x()) - (r.width() / 2 - radius);
    const double qy = std::abs(p.y() - c.y()) - (r.height() / 2 - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double sdTriangle(QPointF p, QPointF a, QPointF b, QPointF c)
{
    const auto dot = [](QPointF u, QPointF v) { return u.x() * v.x() + u.y() * v.y(); };
    const QPointF e0 = b - a, e1 = c - b, e2 = a - c;
    const QPointF v0 = p - a, v1 = p - b, v2 = p - c;
    const auto edgeOffset = [&](QPointF v, QPointF e) {
        // Vector from the nearest point on the edge segment to v's point; clamping the projection
        // keeps it within the segment's ends.
        return v - e * std::clamp(dot(v, e) / dot(e, e), 0.0, 1.0);
    };
    const QPointF pq0 = edgeOffset(v0, e0), pq1 = edgeOffset(v1, e1), pq2 = edgeOffset(v2, e2);
    // The winding sign makes the inside test come out the same for clockwise and anticlockwise
    // vertex order.
    const double s = (e0.x() * e2.y() - e0.y() * e2.x()) > 0 ? 1.0 : -1.0;
    const auto cross = [](QPointF v, QPointF e) { return v.x() * e.y() - v.y() * e.x(); };
    const double d = std::min({dot(pq0, pq0), dot(pq1, pq1), dot(pq2, pq2)});
    const double side = std::min({s * cross(v0, e0), s * cross(v1, e1), s * cross(v2, e2)});
    // The magnitude is the distance to the nearest edge; it turns negative when p is on the inner
    // side of all three edges.
    return -std::sqrt(d) * (side > 0 ? 1.0 : side < 0 ? -1.0 : 0.0);
}

double smoothUnion(double a, double b, double k)
{
    // h falls from 1 where a == b to 0 once they differ by k, so far from the seam this is plain
    // min. With k = 2, equal fields are lowered by 0.5.
    const double h = std::max(k - std::abs(a - b), 0.0) / k;
    return std::min(a, b) - h * h * k * 0.25;
}

double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    // Hermite curve 3t^2 - 2t^3: t = 0.25 gives 0.15625.
    return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

QColor mixColour(const QColor &a, const QColor &b, double t)
{
    // Blends straight (non-premultiplied) channels, alpha included, each linearly.
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF(), t)),
                            static_cast<float>(mix(a.greenF(), b.greenF(), t)),
                            static_cast<float>(mix(a.blueF(), b.blueF(), t)),
                            static_cast<float>(mix(a.alphaF(), b.alphaF(), t)));
}

void paintPanel(QImage &canvas, const std::function<double(double, double)> &sdf,
                const PanelStyle &style)
{
    // The floor stops a zero shadowWidth from dividing by zero in the Gaussian.
    const double sigma = std::max(style.shadowWidth / 2.5, 0.01);
    // Distances are in drawing units; edges are smoothed over one pixel.
    // The edge's direction is taken half a pixel either way, so that the
    // last row of a straight edge does not reach into the corner's arc.
    const double scale = canvas.devicePixelRatio();
    const double halfPixel = 0.5 / scale;
    const double kNormalStep = halfPixel;
    for (int y = 0; y < canvas.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            // Samples at pixel centres. Coverage reaches 1 half a pixel inside; at scale 2, d =
            // 0.1 unit outside gives 0.5 - 0.2 = 0.3.
            const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
            const double d = sdf(px, py);
            const double coverage = std::clamp(0.5 - d * scale, 0.0, 1.0);

            double shadow = 0;
            if (d > -halfPixel && d < style.shadowWidth) {
                // Which way the edge faces decides how strong its shadow is:
                // light from above, so the lower edges carry more.
                const double ny =
                    (sdf(px, py + kNormalStep) - sdf(px, py - kNormalStep)) / (2 * kNormalStep);
                // For a field with unit gradient, ny is about -1 on top edges and +1 on bottom
                // ones, so (ny + 1) / 2 blends from shadowTop to shadowBottom.
                const double facing =
                    mix(style.shadowTop, style.shadowBottom, std::clamp((ny + 1) / 2, 0.0, 1.0));
                // A Gaussian of the outside distance, forced to zero between 0.6 and 1.0 of
                // shadowWidth, and weakened where the fill already covers the pixel.
                const double dd = std::max(d, 0.0);
                const double profile = std::exp(-dd * dd / (2 * sigma * sigma)) *
                                       (1 - smoothstep(0.6 * style.shadowWidth,
                                                       style.shadowWidth, dd));
                shadow = style.shadowColour.alphaF() * facing * profile * (1 - coverage);
            }

            QColor fill = Qt::transparent;
            // fillAt is called only for covered pixels, with depth clamped to be non-negative.
            if (coverage > 0)
                fill = style.fillAt(std::max(-d, 0.0));
            const double af = fill.alphaF() * coverage;
            // Fill over shadow. For example, af 0.5 and shadow 0.4 give a = 0.7. The channels are
            // weighted by each part's share and divided by a, because the canvas stores straight
            // ARGB.
            const double a = af + shadow * (1 - af);
            if (a <= 0) {
                // Every pixel is overwritten rather than blended, so whatever the canvas held
                // before is replaced.
                row[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            const double ws = shadow * (1 - af);
            const auto channel = [&](double f, double s) {
                return static_cast<int>(std::lround((f * af + s * ws) / a * 255));
            };
            row[x] = qRgba(channel(fill.redF(), style.shadowColour.redF()),
                           channel(fill.greenF(), style.shadowColour.greenF()),
                           channel(fill.blueF(), style.shadowColour.blueF()),
                           static_cast<int>(std::lround(a * 255)));
        }
    }
}

QFont pixelFont(const QString &family, int pixels, QFont::Weight weight)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    // Hints only vertically and prefers anti-aliased glyphs.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace artgen
