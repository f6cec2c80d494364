// What the main window draws over the live picture.
#include "kinovodlg.h"

#include "draw.h"

#include <algorithm>
#include <ctime>

namespace {

// These tables fill the test picture: seven top bars, seven middle bars, six bottom blocks, and
// four steps drawn over the fifth bottom block.
constexpr std::uint32_t kTopBars[7] = {0xC8FFFFFF, 0xC8FFFF00, 0xC82BD4FF, 0xC800FF00,
                                       0xC8FF00CD, 0xC8FF0000, 0xC80000FF};
constexpr std::uint32_t kMiddleBars[7] = {0xC80000FF, 0xC8000000, 0xC8FF00CD, 0xC8000000,
                                          0xC8ABFFEF, 0xC8000000, 0xC8B4B4B4};
constexpr std::uint32_t kBottomBlocks[6] = {0xC8000080, 0xC8FFFFFF, 0xC8000080,
                                            0xC8000000, 0xC8000000, 0xC8000000};
constexpr std::uint32_t kSteps[4] = {0xC8000000, 0xC82C2C2C, 0xC8565656, 0xC8808080};

// Text measured without a layout limit.
QRectF MeasureFree(const QString& text, const QFont& font)
{
    // A one-million-unit square bounds the layout, so the result is the text's own size and is not
    // wrapped.
    return MeasureString(text, font, QRectF(0, 0, 1e6, 1e6));
}

} // namespace

// The order matters: the test picture or label box goes first, and the shutter view, when shown,
// covers everything else. Photo, Record, About and the clock are drawn even when the bar is
// hidden. While recording, only Close, Settings and a silent microphone are added.
void CKinovoDlg::DrawContent(Graphics* g)
{
    const int W = width(), H = height();
    SetSmoothingMode(g, SmoothingMode::AntiAlias);
    // A stalled or damaged signal's box lets the last picture show through.
    if (m_camera.State() < 0)
        DrawTestPicture(g, W, H);
    else if (m_camera.Signal() == PictureSignal::None)
        DrawLabelBox(g, W, H, QStringLiteral("NO SIGNAL"));
    else if (m_camera.Signal() == PictureSignal::Damaged)
        DrawLabelBox(g, W, H, QStringLiteral("DAMAGED SIGNAL"));
    if (m_photos.ShutterShown()) {
        DrawShutterView(g, W, H);
        return;
    }
    DrawBottomBar(g, W, H);
    const auto rects = ButtonRects(W, H, m_bar.Look(Mode) != ButtonState::Hidden);
    for (ButtonId id : {Photo, Record}) {
        // Photo and Record are greyed on every draw while the state is negative, which is when the
        // test picture shows.
        if (m_camera.State() < 0) m_bar.SetLook(id, ButtonState::Greyed);
        m_bar.Place(id, rects[id]);
        m_bar.Draw(g, id);
    }
    m_bar.Place(About, rects[About]);
    m_bar.Draw(g, About);
    if (m_camera.State() == Recording) DrawClock(g, W, H);
    if (m_bar.Hidden()) return;
    for (ButtonId id : {Close, Settings, Camera, Microphone}) m_bar.Place(id, rects[id]);
    // The shift of 112 is to the left, so the button sits beside the clock instead of under it.
    if (m_camera.State() == Recording && m_bar.SilentMic()) {
        // The clock covers the button's own place: it goes left of the clock.
        m_bar.Place(Microphone, rects[Microphone].translated(-112, 0));
    }
    if (m_bar.Look(Mode) != ButtonState::Hidden) m_bar.Place(Mode, rects[Mode]);
    m_bar.Draw(g, Close);
    // Without a working camera, Close is the only bar button added.
    if (!CameraWorks()) return;
    m_bar.Draw(g, Settings);
    if (m_camera.State() == Recording) {
        // A silent microphone is pointed out beside the clock.
        if (m_bar.SilentMic()) m_bar.Draw(g, Microphone);
        return;
    }
    m_bar.Draw(g, Camera);
    m_bar.Draw(g, Microphone);
    m_bar.Draw(g, Mode);
}

// The picture fills the area inset by 14 on each side. For W=729 and H=629: w=700, barW=100,
// topH=400, midH=50, y0=464, and bottomH=613-464=149, which leaves 16 at the bottom.
void CKinovoDlg::DrawTestPicture(Graphics* g, int W, int H)
{
    const double w = W - 29, h = H - 29;
    const double barW = w / 7, topH = 2 * h / 3, midH = topH / 8;
    for (int i = 0; i < 7; ++i) {
        FillRectangle(g, Argb(kTopBars[i]), QRectF(14 + i * barW, 14, barW, topH));
        FillRectangle(g, Argb(kMiddleBars[i]), QRectF(14 + i * barW, 14 + topH, barW, midH));
    }
    const double y0 = 14 + topH + midH, blockW = w / 6, bottomH = (H - 16) - y0;
    for (int i = 0; i < 6; ++i)
        FillRectangle(g, Argb(kBottomBlocks[i]), QRectF(14 + i * blockW, y0, blockW, bottomH));
    for (int j = 0; j < 4; ++j)
        FillRectangle(g, Argb(kSteps[j]), QRectF(14 + 4 * blockW + j * (blockW / 4), y0, blockW / 4, bottomH));

    // NO CAMERA is shown only in the NoCamera state; every other negative state says NO SIGNAL.
    DrawLabelBox(g, W, H, m_camera.State() == NoCamera ? QStringLiteral("NO CAMERA") : QStringLiteral("NO SIGNAL"));
}

// The box is the measured text plus 20 on each side, centred across w and placed a quarter of h
// down. For example, a 200×50 text with W=729 and H=629 gives a 240×90 box at x=230, y=150.
void CKinovoDlg::DrawLabelBox(Graphics* g, int W, int H, const QString& text)
{
    const double w = W - 29, h = H - 29;
    const QFont font = MakeFont(QStringLiteral("Arial Black"), 32);
    const QRectF size = MeasureFree(text, font);
    const double boxW = size.width() + 40, boxH = size.height() + 40;
    const double x = (w - boxW) / 2, y = h / 4;
    FillRectangle(g, Argb(0xC8000000), QRectF(x, y, boxW, boxH));
    DrawString(g, text, font, QRectF(x, y + 20, boxW, boxH), StringAlignment::Center, Argb(0xC8FFFFFF));

    // Who streams from a busy camera, in a smaller box of its own under the label.
    if (m_camera.State() != NoSignal || m_camera.HolderLine().isEmpty()) return;
    const QFont small = MakeFont(QStringLiteral("Arial Black"), 14);
    const QRectF line = MeasureFree(m_camera.HolderLine(), small);
    // The width is capped at w, so a long holder line never gets wider than the picture area;
    // lineY puts it 8 below the label box.
    const double lineW = std::min(line.width() + 24, w), lineH = line.height() + 12;
    const double lineX = (w - lineW) / 2, lineY = y + boxH + 8;
    FillRectangle(g, Argb(0xC8000000), QRectF(lineX, lineY, lineW, lineH));
    DrawString(g, m_camera.HolderLine(), small, QRectF(lineX, lineY + 6, lineW, lineH), StringAlignment::Center,
               Argb(0xC8FFFFFF));
}

// A frozen frame, when present, is drawn first and the veil is filled over it. Only the veil's
// value differs between the two cases. The iris image is scaled to a centred square of side
// min(W-60, H-60) and is skipped when that side is not positive.
void CKinovoDlg::DrawShutterView(Graphics* g, int W, int H)
{
    std::uint32_t veil = 0xFF000000;
    if (const QImage* frozen = m_photos.FrozenFrame(); frozen && !frozen->isNull()) {
        g->drawImage(15, 15, *frozen);
        veil = 0x50000000;
    }
    FillRectangle(g, Argb(veil), QRectF(15, 15, W - 30, H - 30));
    const int side = std::min(W - 60, H - 60);
    if (const QImage* iris = m_photos.ShutterImage(); iris && !iris->isNull() && side > 0) {
        // Saving and restoring the painter keeps smooth scaling from carrying over to later
        // drawing.
        g->save();
        g->setRenderHint(QPainter::SmoothPixmapTransform, true);
        g->drawImage(QRect((W - side) / 2, (H - side) / 2, side, side), *iris);
        g->restore();
    }
}

// The strip is 49 high starting at H-64. The lines at H-65 and H-16 border it from outside, and
// the rounded plate sits 160 from the right edge.
void CKinovoDlg::DrawBottomBar(Graphics* g, int W, int H)
{
    FillRectangle(g, Argb(0x50FFFFFF), QRectF(14, H - 64, W - 29, 49));
    const QPen line = MakePen(0xB4FFFFFF, 1);
    DrawLine(g, line, QPointF(15, H - 65), QPointF(W - 16, H - 65));
    DrawLine(g, line, QPointF(15, H - 16), QPointF(W - 16, H - 16));
    const QRectF plate(W - 160, H - 60, 120, 40);
    FillPath(g, VerticalGradient(plate, 0xFFC8C8C8, 0xFFFFFFFF), MakeRoundRectPath(plate, 10));
}

void CKinovoDlg::DrawClock(Graphics* g, int W, int H)
{
    const auto elapsed = m_recorder.ElapsedSeconds();
    const QString text = ClockText(elapsed);
    const QFont font = MakeFont(QStringLiteral("Verdana"), 14);
    const QRectF size = MeasureFree(text, font);
    // The text is vertically centred in the 50-high bar. For W=729 and a 20-high text, x=449 and
    // y=H-49.
    const double x = W - 280, y = (H - 64) + (50 - size.height()) / 2;
    DrawString(g, text, font, QRectF(x, y, size.width(), size.height()), StringAlignment::Far, Argb(0xC8FFFFFF));
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    // The clock's 160×50 place starts at the truncated text origin, whatever the text's own width.
    m_bar.PlaceClock({xi, yi, 160, 50});
}
