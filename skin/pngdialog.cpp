#include "pngdialog.h"

#include "skin_log.h"

#include "x11.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <vector>

namespace {

constexpr int kBorder = 15;
constexpr int kResizePollMs = 50;
constexpr int kFadeStepMs = 10;

// The layer a dialog's content is painted on when it goes above the
// dialog's child widgets: it covers the dialog and lets all input through.
class ContentLayer final : public QWidget {
public:
    ContentLayer(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), m_paint(std::move(paint))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_paint(painter);
    }

private:
    std::function<void(QPainter&)> m_paint;
};

// The window system's name of a border zone (1..8 clockwise from top-left).
Qt::Edges ZoneEdges(int zone)
{
    switch (zone) {
    case 1: return Qt::TopEdge | Qt::LeftEdge;
    case 2: return Qt::TopEdge;
    case 3: return Qt::TopEdge | Qt::RightEdge;
    case 4: return Qt::RightEdge;
    case 5: return Qt::BottomEdge | Qt::RightEdge;
    case 6: return Qt::BottomEdge;
    case 7: return Qt::BottomEdge | Qt::LeftEdge;
    default: return Qt::LeftEdge;
    }
}

Qt::WindowFlags FlagsOf(CPNGDialog::Kind kind)
{
    switch (kind) {
    case CPNGDialog::Kind::TopLevel: return Qt::Window | Qt::FramelessWindowHint;
    // A tool-tip kind of window never takes the focus nor grabs the
    // pointer, and Wayland places it relative to its parent.
    case CPNGDialog::Kind::Popup: return Qt::ToolTip | Qt::FramelessWindowHint;
    case CPNGDialog::Kind::Child: break;
    }
    return Qt::Widget;
}

} // namespace

std::array<QRect, 9> NineSliceSourceRects(int W, int H, int L, int T, int R, int B)
{
    return {QRect(0, 0, L, T),         QRect(L, 0, W - L - R, T),     QRect(W - R, 0, R, T),
            QRect(W - R, T, R, H - T - B), QRect(W - R, H - B, R, B), QRect(L, H - B, W - L - R, B),
            QRect(0, H - B, L, B),     QRect(0, T, L, H - T - B),     QRect(L, T, W - L - R, H - T - B)};
}

std::array<QRect, 9> NineSliceDestRects(int W, int H, int L, int T, int R, int B)
{
    return {QRect(0, 0, L, T),         QRect(W - R, 0, R, T),         QRect(W - R, H - B, R, B),
            QRect(0, H - B, L, B),     QRect(L, 0, W - L - R, T),     QRect(W - R, T, R, H - T - B),
            QRect(L, H - B, W - L - R, B), QRect(0, T, L, H - T - B), QRect(L, T, W - L - R, H - T - B)};
}

QRegion OpaqueRegion(const QImage& picture)
{
    // One rectangle per run of kept pixels in a row: already in the banded
    // order a region is stored in.
    std::vector<QRect> runs;
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        int x = 0;
        while (x < src.width()) {
            while (x < src.width() && qAlpha(line[x]) < 128) ++x;
            const int start = x;
            while (x < src.width() && qAlpha(line[x]) >= 128) ++x;
            if (x > start) runs.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion r;
    r.setRects(runs.data(), static_cast<int>(runs.size()));
    // An empty mask would mean "no mask" and show the whole window.
    return r.isEmpty() ? QRegion(0, 0, 1, 1) : r;
}

bool InInterior(int x, int y, int W, int H)
{
    return kBorder < x && x < W - kBorder && kBorder < y && y < H - kBorder;
}

int ResizeZone(int x, int y, int W, int H)
{
    const bool right = x >= W - kBorder, left = x <= kBorder;
    const bool bottom = y >= H - kBorder, top = y <= kBorder;
    const bool midX = kBorder < x && x < W - kBorder;
    const bool midY = kBorder < y && y < H - kBorder;
    if (right && midY) return 4;
    if (left && midY) return 8;
    if (bottom && midX) return 6;
    if (top && midX) return 2;
    if (right && bottom) return 5;
    if (right && top) return 3;
    if (left && bottom) return 7;
    if (left && top) return 1;
    return 0;
}

Qt::CursorShape EdgeCursor(int edge)
{
    switch (edge) {
    case 4:
    case 8: return Qt::SizeHorCursor;
    case 2:
    case 6: return Qt::SizeVerCursor;
    case 3:
    case 7: return Qt::SizeBDiagCursor;
    default: return Qt::SizeFDiagCursor;
    }
}

QRect ResizeStep(int edge, int px, int py, int gx, int gy, const QRect& rc, int minWidth, int minHeight)
{
    // Right and bottom as edges, one past the last pixel.
    const int left0 = rc.x(), top0 = rc.y(), right = left0 + rc.width(), bottom = top0 + rc.height();
    int left = rc.x(), top = rc.y(), width = rc.width(), height = rc.height();
    bool needW = false, needH = false;
    switch (edge) {
    case 4:
        width = px + gx - left0;
        needW = true;
        break;
    case 8:
        width = right - px - gx;
        left = px + gx;
        needW = true;
        break;
    case 6:
        height = py + gy - top0;
        needH = true;
        break;
    case 2:
        height = bottom - py - gy;
        top = py + gy;
        needH = true;
        break;
    case 5:
        width = px + gx - left0;
        height = py + gy - top0;
        needW = needH = true;
        break;
    case 3:
        width = px + gx - left0;
        height = bottom - py - gy;
        top = py + gy;
        needW = needH = true;
        break;
    case 7:
        width = right - px - gx;
        left = px + gx;
        height = py + gy - top0;
        needW = needH = true;
        break;
    case 1:
        width = right - px - gx;
        height = bottom - py - gy;
        left = px + gx; top = py + gy;
        needW = needH = true;
        break;
    default: return rc;
    }
    if ((needW && width <= minWidth) || (needH && height <= minHeight)) return rc;
    return QRect(left, top, width, height);
}

// ---------------------------------------------------------------- construction

CPNGDialog::CPNGDialog(QWidget* parent, Kind kind, unsigned pngId, int left, int top, int right, int bottom,
                       bool drawCentre)
    : QWidget(kind == Kind::TopLevel ? nullptr : parent, FlagsOf(kind)), m_bDrawCentre(drawCentre)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The skin's alpha is the window's: whatever lies below shows through
    // where it is translucent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // A panel is a small pop-up that its owner sizes and places.
    resize(320, 240);
    // A child stays hidden with its parent until it is shown itself.
    if (kind != Kind::TopLevel) hide();
    m_fadeTimer.setTimerType(Qt::PreciseTimer);
    m_fadeTimer.setInterval(kFadeStepMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] { FadeStep(); });
    m_resizeTimer.setTimerType(Qt::PreciseTimer);
    m_resizeTimer.setInterval(kResizePollMs);
    connect(&m_resizeTimer, &QTimer::timeout, this, [this] { ResizeStepByPointer(); });
    if (pngId != 0) LoadNineSlice(pngId, left, top, right, bottom);
}

CPNGDialog::CPNGDialog(QWidget* parent, Kind kind) : CPNGDialog(parent, kind, 0, 0, 0, 0, 0, true)
{
    m_bResizable = false;
    LoadBackground(140);
}

CPNGDialog::~CPNGDialog() = default;

void CPNGDialog::ResetSkin()
{
    m_pBackground.reset();
    for (Image* cell : {&m_pCellTopLeft, &m_pCellTop, &m_pCellTopRight, &m_pCellRight, &m_pCellBottomRight,
                        &m_pCellBottom, &m_pCellBottomLeft, &m_pCellLeft})
        cell->reset();
    m_nMarginLeft = m_nMarginTop = m_nMarginRight = m_nMarginBottom = 0;
}

bool CPNGDialog::LoadBackground(unsigned pngId)
{
    ResetSkin();
    m_pBackground = LoadPngResource(pngId);
    return m_pBackground != nullptr;
}

bool CPNGDialog::LoadNineSlice(unsigned pngId, int left, int top, int right, int bottom)
{
    if (!LoadBackground(pngId)) return false;
    m_nMarginLeft = left;
    m_nMarginTop = top;
    m_nMarginRight = right;
    m_nMarginBottom = bottom;
    // Margins and cells are in logical pixels, also for a picture drawn in
    // twice the pixels for a high-density screen.
    const QSize size = m_pBackground->deviceIndependentSize().toSize();
    const int W = size.width(), H = size.height();
    const auto src = NineSliceSourceRects(W, H, left, top, right, bottom);
    Image* cells[] = {&m_pCellTopLeft, &m_pCellTop, &m_pCellTopRight, &m_pCellRight,
                      &m_pCellBottomRight, &m_pCellBottom, &m_pCellBottomLeft, &m_pCellLeft};
    for (int i = 0; i < 8; ++i)
        *cells[i] = CutCell(m_pBackground.get(), src[i].x(), src[i].y(), src[i].width(), src[i].height());
    if (m_bDrawCentre)
        m_pBackground = CutCell(m_pBackground.get(), src[8].x(), src[8].y(), src[8].width(), src[8].height());
    return true;
}

void CPNGDialog::DrawContentAboveChildren()
{
    if (m_pContentLayer) return;
    m_pContentLayer = new ContentLayer(this, [this](QPainter& g) {
        g.setOpacity(m_nAlpha / 255.0);
        DrawContent(&g);
    });
    m_pContentLayer->setGeometry(rect());
    m_pContentLayer->show();
}

void CPNGDialog::DrawContent(Graphics*) {}

void CPNGDialog::RaiseInParent()
{
    if (!isWindow() || parentWidget()) raise();
}

// ---------------------------------------------------------------- placing

void CPNGDialog::PlaceInParent(const QRect& rc)
{
    QPoint topLeft = rc.topLeft();
    if (isWindow() && parentWidget()) topLeft = parentWidget()->mapToGlobal(topLeft);
    const QRect g(topLeft, QSize(std::max(rc.width(), 0), std::max(rc.height(), 0)));
    if (geometry() != g) setGeometry(g);
}

QRect CPNGDialog::ScreenRect() const
{
    return isWindow() ? geometry() : QRect(mapToGlobal(QPoint(0, 0)), size());
}

QWidget* CPNGDialog::PaintSurface()
{
    return m_pContentLayer ? m_pContentLayer : this;
}

void CPNGDialog::UpdateContent()
{
    PaintSurface()->update();
}

void CPNGDialog::UpdateContent(const QRect& rc)
{
    PaintSurface()->update(rc);
}

// ---------------------------------------------------------------- painting

void CPNGDialog::DrawSkin(QPainter& g, int W, int H)
{
    if (m_bMaximized) return;
    const auto draw = [&g](const Image& img, const QRect& dst) {
        if (img && !img->isNull() && dst.width() > 0 && dst.height() > 0) g.drawImage(dst, *img);
    };
    if (!m_pCellTopLeft) {
        draw(m_pBackground, QRect(0, 0, W, H));
        return;
    }
    const auto dst = NineSliceDestRects(W, H, m_nMarginLeft, m_nMarginTop, m_nMarginRight, m_nMarginBottom);
    const Image* imgs[] = {&m_pCellTopLeft, &m_pCellTopRight, &m_pCellBottomRight, &m_pCellBottomLeft,
                           &m_pCellTop,     &m_pCellRight,    &m_pCellBottom,      &m_pCellLeft};
    for (int i = 0; i < 8; ++i) draw(*imgs[i], dst[i]);
    if (m_bDrawCentre) draw(m_pBackground, dst[8]);
}

void CPNGDialog::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setRenderHint(QPainter::SmoothPixmapTransform, false);
    g.setOpacity(m_nAlpha / 255.0);
    DrawSkin(g, width(), height());
    if (!m_pContentLayer) DrawContent(&g);
}

QImage CPNGDialog::Picture()
{
    if (width() <= 0 || height() <= 0) return {};
    QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        qCWarning(lcSkin) << "window" << width() << "x" << height() << ": no memory for its picture";
        return {};
    }
    canvas.fill(Qt::transparent);
    QPainter g(&canvas);
    g.setRenderHint(QPainter::SmoothPixmapTransform, false);
    DrawSkin(g, width(), height());
    DrawContent(&g);
    return canvas;
}

void CPNGDialog::UpdateShape()
{
    if (!isWindow() || x11::CompositorRunning()) return;
    // The skin at full alpha decides the shape, whatever the fade and the
    // content: pixels at least half opaque stay, and the centre that the
    // window fills itself (the live picture).
    QImage skin(size(), QImage::Format_ARGB32_Premultiplied);
    if (skin.isNull()) return;
    skin.fill(Qt::transparent);
    {
        QPainter g(&skin);
        DrawSkin(g, width(), height());
    }
    QRegion region = OpaqueRegion(skin);
    if (!m_bDrawCentre && m_pCellTopLeft)
        region |= QRect(m_nMarginLeft, m_nMarginTop, width() - m_nMarginLeft - m_nMarginRight,
                        height() - m_nMarginTop - m_nMarginBottom);
    if (mask() != region) setMask(region);
}

void CPNGDialog::StartFadeIn()
{
    // Painted at the alpha of each step: no window opacity, which not
    // every platform offers.
    m_fadeTimer.start();
}

void CPNGDialog::FadeStep()
{
    m_nAlpha = NextFadeAlpha(m_nAlpha);
    UpdateContent();
    if (m_nAlpha < 255) return;
    m_fadeTimer.stop();
    OnFadedIn();
}

// ---------------------------------------------------------------- showing and sizing

void CPNGDialog::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (e->spontaneous()) return;
    UpdateShape();
    if (!m_bFadeStarted) {
        m_bFadeStarted = true;
        StartFadeIn();
    }
}

void CPNGDialog::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_bMaximized = (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
    if (m_pContentLayer) m_pContentLayer->setGeometry(rect());
    UpdateShape();
}

void CPNGDialog::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        m_bMaximized = (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

// ---------------------------------------------------------------- input

bool CPNGDialog::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove:
        // Each move starts from the window's own pointer: the handlers set
        // a shape only where they want one.
        unsetCursor();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // Only the left button does anything here.
        if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return true;
        break;
    default: break;
    }
    return QWidget::event(e);
}

void CPNGDialog::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OnOK(); return;
    case Qt::Key_Escape: OnCancel(); return;
    default: QWidget::keyPressEvent(e);
    }
}

void CPNGDialog::closeEvent(QCloseEvent* e)
{
    // The window manager's close: the window decides, and stays.
    e->ignore();
    OnClose();
}

void CPNGDialog::OnOK()
{
    hide();
}

void CPNGDialog::OnCancel()
{
    hide();
}

void CPNGDialog::OnClose()
{
    OnCancel();
}

// ---------------------------------------------------------------- moving and resizing

void CPNGDialog::mousePressEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    const int W = width(), H = height();
    // Where a client cannot place its own window (Wayland) the window
    // system moves and resizes it. On X11 the window follows the pointer
    // from our own handlers: a window manager's move starts only once it
    // has grabbed the pointer and loses the motion before that.
    QWindow* system = isWindow() && QGuiApplication::platformName() != QLatin1String("xcb") ? windowHandle() : nullptr;
    if (m_bMovable && InInterior(point.x(), point.y(), W, H)) {
        setCursor(Qt::PointingHandCursor);
        if (!system || !system->startSystemMove()) {
            m_bMoving = true;
            m_ptMoveGrab = point;
        }
    }
    if (m_bResizable) {
        const int edge = ResizeZone(point.x(), point.y(), W, H);
        // The border drag's limits are exclusive; the window system keeps
        // them too when it resizes the window itself.
        if (edge != 0 && system) setMinimumSize(m_nMinWidth + 1, m_nMinHeight + 1);
        if (edge != 0 && !(system && system->startSystemResize(ZoneEdges(edge)))) {
            m_nResizeEdge = edge;
            if (edge == 3 || edge == 4 || edge == 5) m_nGrabOffsetX = W - point.x();
            if (edge == 1 || edge == 7 || edge == 8) m_nGrabOffsetX = -point.x();
            if (edge == 5 || edge == 6 || edge == 7) m_nGrabOffsetY = H - point.y();
            if (edge == 1 || edge == 2 || edge == 3) m_nGrabOffsetY = -point.y();
            m_resizeTimer.start();
        }
    }
}

void CPNGDialog::ResizeStepByPointer()
{
    if (!m_bResizable || m_nResizeEdge == 0) return;
    const QPoint p = QCursor::pos();
    const QRect rc = ScreenRect();
    const QRect next =
        ResizeStep(m_nResizeEdge, p.x(), p.y(), m_nGrabOffsetX, m_nGrabOffsetY, rc, m_nMinWidth, m_nMinHeight);
    if (next != rc) {
        // A child's geometry is in its parent.
        QPoint topLeft = next.topLeft();
        if (!isWindow() && parentWidget()) topLeft = parentWidget()->mapFromGlobal(topLeft);
        setGeometry(QRect(topLeft, next.size()));
    }
    setCursor(EdgeCursor(m_nResizeEdge));
}

void CPNGDialog::EndDrag()
{
    m_bMoving = false;
    if (m_nResizeEdge != 0) {
        m_resizeTimer.stop();
        m_nResizeEdge = 0;
        setFocus(Qt::OtherFocusReason);
    }
}

void CPNGDialog::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    const bool held = (e->buttons() & Qt::LeftButton) != 0;
    if (!held) EndDrag();
    if (m_bMoving) {
        const QPoint p = QCursor::pos() - m_ptMoveGrab;
        QPoint topLeft = p;
        if (!isWindow() && parentWidget()) topLeft = parentWidget()->mapFromGlobal(topLeft);
        move(topLeft);
    }
    if (!m_bMaximized && m_bResizable) {
        if (held && m_nResizeEdge != 0) setCursor(EdgeCursor(m_nResizeEdge));
        const int zone = ResizeZone(point.x(), point.y(), width(), height());
        if (zone != 0) setCursor(EdgeCursor(zone));
    }
}

void CPNGDialog::mouseReleaseEvent(QMouseEvent*)
{
    EndDrag();
}
