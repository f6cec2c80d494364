/*
 * Builds and drives the image-settings panel. At each explicit show, BuildRows asks the device
 * which engine controls are valid and lists up to kMaxSettingRows of them, and the panel is sized
 * to that count. Entering a row reads its property into m_range, which the hovered row's slider is
 * drawn from. A click or a drag on the row turns the pointer's x into a track position.
 * SliderValue maps that position onto the range, and ApplySliderPosition stores the value,
 * repaints the row and sends it to the device. The slot after the last setting row is the reset
 * button, which resets every control through the engine.
 */
#include "menudlg.h"

#include "draw.h"

#include "capture/image_adjustments.h"

#include <QMouseEvent>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr unsigned kSkinPng = 133;
// The sheet holds a 32-pixel column per kind, with the normal icon in the top row and the hot icon
// in the second row.
constexpr unsigned kIconsPng = 143;
constexpr int kIconSize = 32;

constexpr int kRowHeight = 40;
constexpr int kRowTop = 19;
constexpr int kTrackX = 56;
constexpr int kTrackWidth = 200;
// Rows are drawn while their icon starts above this line.
constexpr int kLastIconTop = 343;

constexpr std::uint32_t kHighlightFill = 0xFFE9E9E9;
constexpr std::uint32_t kHighlightEdge = 0xA08A91A3;

// For 3 rows, y is accepted from 19 to 3*40+64 = 184.
bool OutsideRows(int x, int y, int rows)
{
    return y < kRowTop || y > rows * kRowHeight + 64 || x < 10 || x > 265;
}

// The difference is taken in 64 bits because max-min of two int32 values can reach 2^32-1. A
// single-value range gives 1, so dividing by the span is always defined.
std::int64_t SpanOf(const kinovo::ImageProperty& range)
{
    const std::int64_t r = std::int64_t{range.max} - range.min;
    return r == 0 ? 1 : r;
}

} // namespace

// Worked for W 280 and 3 rows: y 100 gives (100-19)/40 = row 2. y 140 gives 3, the reset button,
// accepted only for x 213..269. y 184 gives 4 and so -1.
int SettingsRowAt(int x, int y, int W, int rows)
{
    if (OutsideRows(x, y, rows)) return -1;
    const int r = (y - kRowTop) / kRowHeight;
    if (r > rows) return -1;
    if (r == rows) return (213 <= x && x < W - 10) ? r : -1;
    return r;
}

// The track is 200 pixels wide, from x 56 to 255, giving positions 0..199. x 51..55 snaps to 0,
// and any other x gives -1, meaning no change.
int ClickSliderPos(int x)
{
    if (56 <= x && x <= 255) return x - kTrackX;
    if (51 <= x && x <= 55) return 0;
    return -1;
}

// A drag up to x 265 gives positions up to 209, which SliderValue clamps to the maximum.
int DragSliderPos(int x)
{
    if (56 <= x && x <= 265) return x - kTrackX;
    if (11 <= x && x <= 55) return 0;
    return -1;
}

// Worked for range 0..255 with step 1. Position 100 gives t = 25500, so 127 with remainder 100,
// which exceeds the step and yields 128. Position 209 gives 266 with remainder 95, which becomes
// 267 and is clamped to 255.
std::int32_t SliderValue(const kinovo::ImageProperty& range, int pos)
{
    // 64-bit: a camera may report a range as wide as the whole int32 span.
    const std::int64_t t = std::int64_t{pos} * SpanOf(range);
    std::int64_t value = range.min + t / kTrackWidth;
    if (t % kTrackWidth > range.step) value += range.step;
    if (value > range.max) value = range.max;
    if (value < range.min) value = range.min;
    return static_cast<std::int32_t>(value);
}

int SliderFill(const kinovo::ImageProperty& range)
{
    // Worked: value 128 in 0..255 gives 128*200/255 = 100 pixels.
    const std::int64_t fill = (std::int64_t{range.value} - range.min) * kTrackWidth / SpanOf(range);
    // A value outside the reported range still keeps the knob on the track.
    return static_cast<int>(std::clamp<std::int64_t>(fill, 0, kTrackWidth));
}

QString SettingCaption(SettingKind kind)
{
    switch (kind) {
    case SettingKind::Brightness: return QStringLiteral("Brightness");
    case SettingKind::Contrast: return QStringLiteral("Contrast");
    case SettingKind::Saturation: return QStringLiteral("Saturation");
    case SettingKind::Sharpness: return QStringLiteral("Sharpness");
    case SettingKind::Gamma: return QStringLiteral("Gamma");
    case SettingKind::WhiteBalance: return QStringLiteral("White balance");
    case SettingKind::ResetIcon: break;
    }
    return {};
}

kinovo::ImageControl ControlOfKind(SettingKind kind)
{
    // SettingKind takes its numbers from the engine's controls.
    return static_cast<kinovo::ImageControl>(static_cast<int>(kind));
}

CMenuDlg::CMenuDlg(QWidget* parent)
    : CPNGDialog(parent, parent ? Kind::Child : Kind::TopLevel, kSkinPng, 50, 20, 15, 15, true)
{
    // k runs to kSettingKinds inclusive so the reset icon is cut too. This is why both arrays hold
    // kSettingKinds+1 entries.
    const Image sheet = LoadPngResource(kIconsPng);
    for (int k = 0; k <= kSettingKinds; ++k) {
        m_pIcons[static_cast<std::size_t>(k)] = CutCell(sheet.get(), kIconSize * k, 0, kIconSize, kIconSize);
        m_pIconsHot[static_cast<std::size_t>(k)] =
            CutCell(sheet.get(), kIconSize * k, kIconSize, kIconSize, kIconSize);
    }
}

CMenuDlg::~CMenuDlg() = default;

void CMenuDlg::ClosePanel()
{
    hide();
    m_nAlpha = 0;
    m_bFadeStarted = false;
    m_bShown = false;
    // Without a device or a rebuild, a zero row count draws and hits only the reset button.
    m_nRows = 0;
    m_nHover = -1;
}

void CMenuDlg::BuildRows()
{
    m_nHover = -1;
    m_nRows = 0;
    // With no device the panel has no setting rows, and the show sizes it to the 114-pixel
    // minimum.
    if (!m_pDevice) return;
    // Rows follow control order and skip unsupported controls, so a row index can differ from its
    // kind. m_rowKind maps each row back to its kind.
    for (int k = 0; k < kSettingKinds && m_nRows < kMaxSettingRows; ++k) {
        const auto kind = static_cast<SettingKind>(k);
        if (!m_pDevice->property(kinovo::SlotOfControl(ControlOfKind(kind))).valid) continue;
        m_rowKind[static_cast<std::size_t>(m_nRows)] = kind;
        m_rowName[static_cast<std::size_t>(m_nRows)] = SettingCaption(kind);
        ++m_nRows;
    }
}

void CMenuDlg::showEvent(QShowEvent* e)
{
    // A fade still running from a short earlier opening may have raised
    // the alpha again since the panel closed.
    if (!e->spontaneous() && !m_bFadeStarted) m_nAlpha = 0;
    CPNGDialog::showEvent(e);
    if (e->spontaneous()) return;
    BuildRows();
    // The height follows the rows: 6 rows give 6*40+74 = 314, and 0 rows give 114.
    resize(kSettingsPanelWidth, SettingsPanelHeight(m_nRows));
    RaiseInParent();
    m_bShown = true;
}

void CMenuDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    const int previous = m_nHover;
    if (OutsideRows(point.x(), point.y(), m_nRows)) {
        // Outside the rows, the hover is cleared and the panel repaints on every move.
        m_nHover = -1;
        UpdateContent();
    } else {
        m_nHover = SettingsRowAt(point.x(), point.y(), width(), m_nRows);
        if (m_nHover != -1) setCursor(Qt::PointingHandCursor);
        const bool onSetting = m_nHover >= 0 && m_nHover < m_nRows;
        // m_range is reloaded from the device only when the hovered row changes. Between changes
        // it is altered only by the panel's own slider moves.
        if (m_nHover != previous) {
            if (onSetting && m_pDevice) {
                const SettingKind kind = m_rowKind[static_cast<std::size_t>(m_nHover)];
                m_range = m_pDevice->property(kinovo::SlotOfControl(ControlOfKind(kind)));
            }
            UpdateContent();
        }
        // A drag acts only while the pointer stays on the row it was on.
        if ((e->buttons() & Qt::LeftButton) && onSetting && m_nHover == previous) {
            setCursor(Qt::PointingHandCursor);
            ApplySliderPosition(DragSliderPos(point.x()));
        }
    }
    CPNGDialog::mouseMoveEvent(e);
}

void CMenuDlg::mousePressEvent(QMouseEvent* e)
{
    // A press on a setting row uses the narrower click mapping. A press on the reset slot resets
    // every control.
    if (m_nHover >= 0 && m_nHover < m_nRows) {
        setCursor(Qt::PointingHandCursor);
        ApplySliderPosition(ClickSliderPos(e->position().toPoint().x()));
    } else if (m_nHover == m_nRows) {
        setCursor(Qt::PointingHandCursor);
        ResetControls();
    }
    CPNGDialog::mousePressEvent(e);
}

void CMenuDlg::ResetControls()
{
    if (m_pDevice) kinovo::ResetImageProperties(*m_pDevice);
}

bool CMenuDlg::SetRowValue(int row, std::int32_t value)
{
    // Without a device, or with a row out of range, nothing is set and the result is false.
    if (!m_pDevice || row < 0 || row >= m_nRows) return false;
    const kinovo::ImageControl control = ControlOfKind(RowKind(row));
    const bool taken = kinovo::SetImageProperty(*m_pDevice, control, value);
    // A knob on show follows the camera's snapped value.
    if (row == m_nHover) m_range = m_pDevice->property(kinovo::SlotOfControl(control));
    UpdateContent();
    return taken;
}

QRect CMenuDlg::RowRect(int row) const
{
    const int top = kRowTop + kRowHeight * row;
    // The reset button is a 40-pixel square at the right edge: for W 280 it spans x 226..265.
    if (row == m_nRows) return {width() - 54, top, 40, 40};
    return {10, top, width() - 24, kRowHeight};
}

void CMenuDlg::ApplySliderPosition(int pos)
{
    // A position of -1 from the click or drag mapping means the pointer is off the track, so it is
    // ignored.
    if (pos < 0 || m_nHover < 0 || m_nHover >= m_nRows) return;
    const int h = m_nHover;
    const std::int32_t value = SliderValue(m_range, pos);
    // The knob moves to the computed value at once, before the device is asked.
    m_range.value = value;
    // Only the hovered row's slider area is repainted: from x 50 to the right edge, 38 pixels
    // high.
    UpdateContent(QRect(50, 20 + kRowHeight * h, width() - 50, 38));
    // The engine snaps the value to its step; the knob keeps the panel's value
    // until the row is entered again.
    if (m_pDevice)
        kinovo::SetImageProperty(*m_pDevice, ControlOfKind(m_rowKind[static_cast<std::size_t>(h)]), value);
}

void CMenuDlg::DrawContent(Graphics* g)
{
    SetSmoothingMode(g, SmoothingMode::AntiAlias);
    const int W = g->device()->width();
    const int h = m_nHover;
    // The highlight frames a whole setting row, or only the reset button's square.
    if (h >= 0 && h < m_nRows)
        FillStrokeRoundRect(g, QBrush(Argb(kHighlightFill)), MakePen(kHighlightEdge),
                            QRectF(10, kRowTop + kRowHeight * h, W - 24, kRowHeight));
    else if (h == m_nRows)
        FillStrokeRoundRect(g, QBrush(Argb(kHighlightFill)), MakePen(kHighlightEdge),
                            QRectF(W - 54, kRowTop + kRowHeight * h, 40, 40));

    const QFont font = MakeFont(QStringLiteral("Arial"), 12);
    const auto drawIcon = [g](const Image& icon, int x, int y) {
        if (icon && !icon->isNull()) g->drawImage(x, y, *icon);
    };
    // With rows 40 pixels apart from y 23, rows 0..7 pass the 343 limit (row 7 starts at 303), so
    // all kMaxSettingRows rows can be drawn.
    for (int i = 0; i < m_nRows && 23 + kRowHeight * i < kLastIconTop; ++i) {
        const int y = 23 + kRowHeight * i;
        const auto kind = static_cast<std::size_t>(m_rowKind[static_cast<std::size_t>(i)]);
        // A non-hovered row shows its caption and normal icon. The hovered row shows its hot icon
        // and the slider in place of the caption.
        if (i != h) {
            DrawHaloText(g, font, m_rowName[static_cast<std::size_t>(i)], QRectF(56, y + 6, W - 60, 20));
            drawIcon(m_pIcons[kind], 16, y);
            continue;
        }
        drawIcon(m_pIconsHot[kind], 16, y);

        const int fill = SliderFill(m_range);
        const double top = 34 + kRowHeight * h;
        const QRectF track(kTrackX, top, kTrackWidth, 9);
        const QPainterPath trackPath = MakeRoundRectPath(track, 3);
        FillPath(g, VerticalGradient(track, 0xFFA0ABBF, 0xFFCBCFDA), trackPath);
        DrawPath(g, MakePen(0xDC8A91A3), trackPath);
        // A fill of 10 pixels or less shows only the empty track.
        if (fill > 10) {
            const QPainterPath filled = MakeRoundRectPath(QRectF(kTrackX, top, fill, 9), 3);
            FillPath(g, VerticalGradient(QRectF(kTrackX, top + 1, kTrackWidth, 8), 0xFF73A9D7, 0xFF5E9DD7), filled);
            DrawPath(g, MakePen(0xDC486B8B), filled);
            DrawLine(g, MakePen(0xFF74AAD9), QPointF(60, top + 1), QPointF(52 + fill, top + 1));
        }
        // Two rings, the second a pixel lower, mostly covered by the disc:
        // a dark rim that is thicker at the bottom.
        const QRectF knob(47 + fill, 30 + kRowHeight * h, 17, 17);
        const QPen rim = MakePen(0xA0646464);
        DrawEllipse(g, rim, knob);
        DrawEllipse(g, rim, knob.translated(0, 1));
        FillEllipse(g, VerticalGradient(knob, 0xFFF5F6F8, 0xFFE0E7ED), knob);
    }
    const auto reset = static_cast<std::size_t>(SettingKind::ResetIcon);
    // The reset icon sits just below the last setting row and turns hot while that slot is
    // hovered.
    drawIcon(h == m_nRows ? m_pIconsHot[reset] : m_pIcons[reset], W - 48, 22 + kRowHeight * m_nRows);
}
