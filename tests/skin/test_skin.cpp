/*
 * Google Test checks for a skinned PNG dialog and its free helpers: nine-slice cell geometry,
 * cutting cells from a sheet, loading PNG resources at 1x or 2x, the fade-in alpha steps, the
 * painted surface and the resize zones. ProbeDialog subclasses CPNGDialog to reach its protected
 * state and to log the alpha each DrawContent call sees. Pump and PumpUntil spin the Qt event loop
 * so that timers and paints run between checks. Tests that show dialogs rely on the QApplication
 * built in main on the offscreen platform.
 */
#include "pngdialog.h"
#include "resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A dialog that exposes its state and records what each paint saw.
class ProbeDialog : public CPNGDialog {
public:
    using CPNGDialog::CPNGDialog;
    using CPNGDialog::DrawContentAboveChildren;
    using CPNGDialog::m_bFadeStarted;
    using CPNGDialog::m_bMaximized;
    using CPNGDialog::m_nAlpha;
    using CPNGDialog::m_pBackground;
    using CPNGDialog::m_pCellTopLeft;

    // Logs m_nAlpha on every paint so the fade tests can check the order of steps; with fill set
    // it also paints a red 10 x 10 square at (20, 20), which the surface test looks for above a
    // child widget.
    void DrawContent(Graphics* g) override
    {
        alphas.push_back(m_nAlpha);
        if (fill) g->fillRect(20, 20, 10, 10, Qt::red);
    }

    // Alpha seen by each DrawContent call in paint order; tests clear it to watch a later show on
    // its own.
    std::vector<int> alphas;
    bool fill = false;
};

// Runs events for at least ms milliseconds, each processEvents call limited to 5 ms, so a fixed
// wait still lets timers fire and paints happen.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Spins events until pred holds or ms pass, then returns pred once more, so a condition met on the
// last pass still counts; the default is 3 s.
template <typename Pred>
bool PumpUntil(Pred pred, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// A w x h sheet in logical pixels, drawn in `ratio` times the pixels.
QImage Sheet(int w, int h, int ratio = 1)
{
    // The image holds w * ratio by h * ratio device pixels; the ratio set below makes its logical
    // size w x h.
    QImage img(w * ratio, h * ratio, QImage::Format_ARGB32);
    // Each pixel's colour comes from its place: (5, 6) is rgba(5, 6, 41, 200). Red and green
    // repeat every 256 pixels, but the blue term usually tells neighbouring cells apart.
    for (int y = 0; y < h * ratio; ++y)
        for (int x = 0; x < w * ratio; ++x) img.setPixel(x, y, qRgba(x & 0xFF, y & 0xFF, (x * 7 + y) & 0xFF, 200));
    img.setDevicePixelRatio(ratio);
    return img;
}

} // namespace

// Source cells are indexed clockwise from top-left with the centre last. Margins read left 50, top
// 15, right 15, bottom 32, so the centre is 300 - 50 - 15 = 235 wide and 300 - 15 - 32 = 253 high.
TEST(NineSlice, ListPanelCornersKeepTheirSizeAtAnyWindowSize)
{
    // Source cells of a 300 x 300 skin with margins 50, 15, 15, 32.
    const auto src = NineSliceSourceRects(300, 300, 50, 15, 15, 32);
    EXPECT_EQ(src[0], QRect(0, 0, 50, 15));     // top-left
    EXPECT_EQ(src[1], QRect(50, 0, 235, 15));   // top
    EXPECT_EQ(src[2], QRect(285, 0, 15, 15));   // top-right
    EXPECT_EQ(src[3], QRect(285, 15, 15, 253)); // right
    EXPECT_EQ(src[4], QRect(285, 268, 15, 32)); // bottom-right
    EXPECT_EQ(src[5], QRect(50, 268, 235, 32)); // bottom
    EXPECT_EQ(src[6], QRect(0, 268, 50, 32));   // bottom-left holds the pointer
    EXPECT_EQ(src[7], QRect(0, 15, 50, 253));   // left
    EXPECT_EQ(src[8], QRect(50, 15, 235, 253)); // centre

    // Destination rects use another order: four corners, then top, right, bottom and left edges,
    // then the centre. At 280 x 156 the centre is 215 x 109 and the corners stay at their source
    // sizes.
    for (QSize win : {QSize(280, 156), QSize(280, 314), QSize(900, 700)}) {
        const int W = win.width(), H = win.height();
        const auto dst = NineSliceDestRects(W, H, 50, 15, 15, 32);
        EXPECT_EQ(dst[0], QRect(0, 0, 50, 15));
        EXPECT_EQ(dst[1], QRect(W - 15, 0, 15, 15));
        EXPECT_EQ(dst[2], QRect(W - 15, H - 32, 15, 32));
        EXPECT_EQ(dst[3], QRect(0, H - 32, 50, 32));
        EXPECT_EQ(dst[4], QRect(50, 0, W - 65, 15));
        EXPECT_EQ(dst[5], QRect(W - 15, 15, 15, H - 47));
        EXPECT_EQ(dst[6], QRect(50, H - 32, W - 65, 32));
        EXPECT_EQ(dst[7], QRect(0, 15, 50, H - 47));
        EXPECT_EQ(dst[8], QRect(50, 15, W - 65, H - 47));
    }
}

// Cells are cut by logical pixels, also from a sheet drawn in twice the
// pixels: the same cell in twice the pixels, at the sheet's ratio.
TEST(CutCell, CopiesOnlyRectanglesFullyInsideTheSheet)
{
    // Each case runs on a 1x and a 2x sheet; the rectangles are logical, so the same list must
    // pass at both ratios.
    for (const int k : {1, 2}) {
        SCOPED_TRACE(k);
        const QImage sheet = Sheet(416, 96, k);
        struct Case {
            int x, y, w, h;
            bool ok;
        } cases[] = {
            {0, 32, 32, 32, true},  {384, 64, 32, 32, true},      {416, 32, 32, 32, false}, {385, 0, 32, 32, false},
            {0, 65, 32, 32, false}, {-1, 0, 32, 32, false},       {0, -1, 32, 32, false},   {0, 0, 0, 32, false},
            {0, 0, 32, -5, false},  {1, 0, 0x7fffffff, 1, false}, {0, 0, 416, 96, true},
        };
        for (const Case& c : cases) {
            const Image cell = CutCell(&sheet, c.x, c.y, c.w, c.h);
            EXPECT_EQ(cell != nullptr, c.ok) << c.x << "," << c.y << " " << c.w << "x" << c.h;
            if (cell) {
                // A 2x cell holds twice the pixels per side and keeps the ratio, so it paints at
                // the same logical size.
                EXPECT_EQ(cell->size(), QSize(c.w, c.h) * k);
                EXPECT_EQ(cell->devicePixelRatio(), k);
                EXPECT_EQ(cell->pixel(0, 0), sheet.pixel(c.x * k, c.y * k));
                EXPECT_EQ(cell->pixel(cell->width() - 1, cell->height() - 1),
                          sheet.pixel((c.x + c.w) * k - 1, (c.y + c.h) * k - 1));
                EXPECT_EQ(cell->format(), sheet.format());
            }
        }
    }
    // A null pointer and a null QImage are both refused.
    EXPECT_EQ(CutCell(nullptr, 0, 0, 1, 1), nullptr);
    const QImage unusable;
    EXPECT_EQ(CutCell(&unusable, 0, 0, 1, 1), nullptr);
}

// Thirteen cells are cut along row 32 at x = 0, 32 … 384; the expected pixel is read before the
// sheet is freed, so the cells must hold pixels of their own.
TEST(CutCell, CellsOutliveTheirSheet)
{
    auto sheet = std::make_unique<QImage>(Sheet(416, 96));
    std::vector<Image> cells;
    for (int x = 0; x <= 384; x += 32) cells.push_back(CutCell(sheet.get(), x, 32, 32, 32));
    const QRgb expected = sheet->pixel(384 + 5, 32 + 6);
    sheet.reset();
    ASSERT_EQ(cells.size(), 13u);
    for (const Image& c : cells) ASSERT_NE(c, nullptr);
    EXPECT_EQ(cells.back()->pixel(5, 6), expected);
    EXPECT_NE(cells[0]->pixel(5, 6), cells[1]->pixel(5, 6));
}

// On a screen above 100 % (even 125 %) the pictures drawn in twice the
// pixels are taken, painted at the same logical size.
TEST(Resources, KnownPngsLoadAndUnknownIdsGiveNull)
{
    // An unknown id gives null at either ratio.
    EXPECT_EQ(LoadPngResource(9999), nullptr);
    EXPECT_EQ(LoadPngResource(9999, 2), nullptr);
    const struct {
        unsigned id;
        QSize size;
    } table[] = {{129, {800, 600}}, {131, {416, 96}}, {133, {300, 300}}, {135, {300, 300}}, {136, {1000, 1000}},
                 {138, {800, 32}},  {139, {42, 108}}, {140, {420, 320}}, {143, {224, 64}}};
    const struct {
        qreal screen;
        int art;
    } ratios[] = {{1, 1}, {1.25, 2}, {1.5, 2}, {2, 2}};
    for (const auto& t : table) {
        const Image img = LoadPngResource(t.id);
        ASSERT_NE(img, nullptr) << t.id;
        EXPECT_EQ(img->size(), t.size) << t.id;
        EXPECT_TRUE(img->hasAlphaChannel()) << t.id;
        for (const auto& r : ratios) {
            const Image at = LoadPngResource(t.id, r.screen);
            ASSERT_NE(at, nullptr) << t.id << " at " << r.screen;
            EXPECT_EQ(at->size(), t.size * r.art) << t.id << " at " << r.screen;
            EXPECT_EQ(at->devicePixelRatio(), r.art) << t.id << " at " << r.screen;
            EXPECT_EQ(at->deviceIndependentSize(), QSizeF(t.size)) << t.id << " at " << r.screen;
        }
    }
}

// A 2x button cell painted at its logical place on a 2x surface lands pixel
// for pixel, not enlarged from the 1x cell.
TEST(Resources, TwiceThePixelsPaintOneToOneOnADenseSurface)
{
    // The cell at logical (0, 32) covers device rows 64 to 127 of the 2x sheet; drawn at logical
    // (16, 16) on a ratio-2 surface it starts at device pixel (32, 32), which the loop below
    // compares one to one.
    const Image sheet = LoadPngResource(131, 2);
    ASSERT_NE(sheet, nullptr);
    const Image cell = CutCell(sheet.get(), 0, 32, 32, 32);
    ASSERT_NE(cell, nullptr);
    QImage surface(QSize(64, 64) * 2, QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(2);
    surface.fill(Qt::transparent);
    {
        QPainter g(&surface);
        g.drawImage(QPoint(16, 16), *cell);
    }
    // Converted to the surface's premultiplied format so equal colours compare equal.
    const QImage art = sheet->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differ = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) differ += surface.pixel(32 + x, 32 + y) != art.pixel(x, 64 + y);
    EXPECT_EQ(differ, 0) << "pixels of the painted cell differ from the 2x art";
}

// Steps add 20 and stop at 255: from 240 the next is 255, and 235 + 20 is capped to 255 while 234
// gives 254.
TEST(Fade, StepsOfTwentyEndExactlyAt255)
{
    std::vector<int> seq;
    for (int a = 0; a < 255; a = NextFadeAlpha(a)) seq.push_back(NextFadeAlpha(a));
    const std::vector<int> expected{20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255};
    EXPECT_EQ(seq, expected);
    EXPECT_EQ(NextFadeAlpha(250), 255);
    EXPECT_EQ(NextFadeAlpha(236), 255);
    EXPECT_EQ(NextFadeAlpha(235), 255);
    EXPECT_EQ(NextFadeAlpha(234), 254);
}

TEST(Fade, FirstShowFadesInByPaintingAtEachStep)
{
    // Dialog on skin 135 with margins 50, 15, 15, 32; the first show starts the fade at once.
    ProbeDialog dlg(nullptr, CPNGDialog::Kind::TopLevel, 135, 50, 15, 15, 32, true);
    dlg.PlaceInParent(QRect(100, 100, 280, 156));
    dlg.show();
    EXPECT_TRUE(dlg.m_bFadeStarted);
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_nAlpha == 255 && !dlg.alphas.empty() && dlg.alphas.back() == 255; }));
    // The paints saw the steps in order (a busy machine may merge two), and
    // nothing went above 255.
    const std::vector<int> steps{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255};
    // Every logged alpha must be a fade step and never fall below the one before it.
    for (std::size_t i = 0; i < dlg.alphas.size(); ++i) {
        EXPECT_NE(std::find(steps.begin(), steps.end(), dlg.alphas[i]), steps.end()) << dlg.alphas[i];
        if (i > 0) EXPECT_GE(dlg.alphas[i], dlg.alphas[i - 1]);
    }
    EXPECT_GE(dlg.alphas.size(), 4u) << "a fade, not a jump";
    // The window's own opacity is never used: the alpha is in its pixels.
    EXPECT_EQ(dlg.windowOpacity(), 1.0);

    // Shown again without a reset: no new fade.
    dlg.hide();
    // After hide and show without a reset the fade does not restart, so every paint sees 255.
    dlg.alphas.clear();
    dlg.show();
    Pump(60);
    for (int a : dlg.alphas) EXPECT_EQ(a, 255);
}

TEST(Fade, DestroyingTheDialogMidFadeIsSafe)
{
    for (int i = 0; i < 5; ++i) {
        // Dialogs are destroyed after 15 to 35 ms of fading, and the events pumped after each
        // reset would run any timer still pending.
        auto dlg = std::make_unique<ProbeDialog>(nullptr, CPNGDialog::Kind::TopLevel, 135, 50, 15, 15, 32, true);
        dlg->show();
        Pump(15 + i * 5);
        EXPECT_LT(dlg->m_nAlpha, 256);
        dlg.reset();
        Pump(30);
    }
}

TEST(Surface, MaximizedOrFullScreenHidesTheSkin)
{
    // Skin 129 with 15-pixel margins all round; maximized and full-screen states set m_bMaximized,
    // minimized does not.
    ProbeDialog dlg(nullptr, CPNGDialog::Kind::TopLevel, 129, 15, 15, 15, 15, false);
    dlg.PlaceInParent(QRect(50, 60, 670, 510));
    // Set directly so Picture is fully opaque without running a fade.
    dlg.m_nAlpha = 255;
    const struct {
        Qt::WindowStates state;
        bool maximized;
    } cases[] = {{Qt::WindowNoState, false},
                 {Qt::WindowMaximized, true},
                 {Qt::WindowMinimized, false},
                 {Qt::WindowFullScreen, true},
                 {Qt::WindowNoState, false}};
    for (const auto& c : cases) {
        dlg.setWindowState(c.state);
        EXPECT_EQ(dlg.m_bMaximized, c.maximized) << c.state;
    }
    dlg.setWindowState(Qt::WindowMaximized);
    // Pixel (7, 7) lies in the top-left corner cell, so alpha 0 there shows the skin is left out
    // while maximized.
    EXPECT_EQ(qAlpha(dlg.Picture().pixel(7, 7)), 0) << "no skin while maximized";
    dlg.setWindowState(Qt::WindowNoState);
    EXPECT_GT(qAlpha(dlg.Picture().pixel(12, 12)), 0);
}

TEST(Surface, MainSkinKeepsCornersCentreStaysTransparent)
{
    // At both sizes the 15-pixel corners come from the 800 x 600 skin unchanged; the bottom-right
    // one is read from (785 + x, 585 + y).
    ProbeDialog dlg(nullptr, CPNGDialog::Kind::TopLevel, 129, 15, 15, 15, 15, false);
    ASSERT_NE(dlg.m_pCellTopLeft, nullptr);
    dlg.m_nAlpha = 255;
    const Image skin = LoadPngResource(129);
    ASSERT_NE(skin, nullptr);
    const QImage skinArgb = skin->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (QSize size : {QSize(670, 510), QSize(1566, 894)}) {
        dlg.PlaceInParent(QRect(QPoint(0, 0), size));
        const QImage pic = dlg.Picture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(pic.size(), size);
        const int W = size.width(), H = size.height();
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 15; ++x) {
                ASSERT_EQ(pic.pixel(x, y), skinArgb.pixel(x, y));
                ASSERT_EQ(pic.pixel(W - 15 + x, H - 15 + y), skinArgb.pixel(800 - 15 + x, 600 - 15 + y));
            }
        // The first pixel past the top-left corner, the middle and the last pixel before the
        // bottom-right corner must all be transparent: no centre is painted for this skin.
        for (QPoint p : {QPoint(15, 15), QPoint(W / 2, H / 2), QPoint(W - 16, H - 16)})
            EXPECT_EQ(qAlpha(pic.pixel(p)), 0) << p.x() << "," << p.y();
    }
}

// One surface: a child widget (the live picture) lies between the skin and
// the content, and a child dialog (a panel) is drawn inside its parent
// rather than as a window of its own.
TEST(Surface, ContentGoesOverTheChildrenAndPanelsStayInside)
{
    ProbeDialog dlg(nullptr, CPNGDialog::Kind::TopLevel, 129, 15, 15, 15, 15, false);
    dlg.fill = true;
    // Called before any child exists; the blue child is then lowered beneath the dialog's content.
    dlg.DrawContentAboveChildren();
    auto* picture = new QWidget(&dlg);
    picture->setAutoFillBackground(true);
    QPalette pal = picture->palette();
    pal.setColor(QPalette::Window, Qt::blue);
    picture->setPalette(pal);
    picture->setGeometry(15, 15, 640, 480);
    picture->lower();
    dlg.PlaceInParent(QRect(50, 60, 670, 510));
    dlg.show();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_nAlpha == 255; }));

    // A Child-kind dialog is not a window of its own, so its screen rect is the parent's origin
    // (50, 60) plus (300, 200), giving (350, 260).
    ProbeDialog panel(&dlg, CPNGDialog::Kind::Child, 135, 50, 15, 15, 32, true);
    EXPECT_FALSE(panel.isWindow());
    panel.PlaceInParent(QRect(300, 200, 250, 160));
    panel.show();
    ASSERT_TRUE(PumpUntil([&] { return panel.m_nAlpha == 255; }));
    EXPECT_EQ(panel.ScreenRect(), QRect(350, 260, 250, 160)) << "its place on the screen follows its parent's";

    // (25, 25) is inside the red square; (100, 100) is picture only; (420, 260) is inside the
    // panel.
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixelColor(25, 25), QColor(Qt::red)) << "the content is drawn over the picture";
    EXPECT_EQ(shot.pixelColor(100, 100), QColor(Qt::blue)) << "the picture shows beneath";
    EXPECT_NE(shot.pixelColor(300 + 120, 200 + 60), QColor(Qt::blue)) << "the panel is drawn over the picture";
}

TEST(Skins, AboutSkinIsOneWholeImageWithoutCells)
{
    // Without an id or margins the dialog has no cells and keeps one 420 x 320 background.
    ProbeDialog about(nullptr, CPNGDialog::Kind::TopLevel);
    EXPECT_EQ(about.m_pCellTopLeft, nullptr);
    ASSERT_NE(about.m_pBackground, nullptr);
    EXPECT_EQ(about.m_pBackground->size(), QSize(420, 320));
    ProbeDialog list(nullptr, CPNGDialog::Kind::TopLevel, 135, 50, 15, 15, 32, true);
    ASSERT_NE(list.m_pBackground, nullptr);
    // With cells, m_pBackground holds only the centre cell, which is src[8]'s 235 x 253.
    EXPECT_EQ(list.m_pBackground->size(), QSize(235, 253)) << "the centre cell replaces the whole skin";
    // An unknown id leaves both the background and the cells null.
    ProbeDialog missing(nullptr, CPNGDialog::Kind::TopLevel, 9999, 50, 15, 15, 32, true);
    EXPECT_EQ(missing.m_pBackground, nullptr);
    EXPECT_EQ(missing.m_pCellTopLeft, nullptr);
}

// One probe point: the zone ResizeZone should report and whether InInterior holds.
struct ZoneCase {
    int x, y, zone;
    bool interior;
};

TEST(Zones, BordersAreInclusiveTheInteriorStrict)
{
    // Borders are 15 pixels wide and inclusive: x = 15 is left (8) and x = 16 interior. Zones run
    // 1 top-left, 2 top, 3 top-right, 4 right, 5 bottom-right, 6 bottom, 7 bottom-left, 8 left,
    // with 0 inside.
    const int W = 670, H = 510;
    const ZoneCase cases[] = {
        {15, 200, 8, false}, {16, 200, 0, true},   {W - 15, 200, 4, false}, {W - 16, 200, 0, true},
        {300, 15, 2, false}, {300, 16, 0, true},   {300, H - 15, 6, false}, {300, H - 16, 0, true},
        {0, 0, 1, false},    {W - 1, 0, 3, false}, {W - 1, H - 1, 5, false}, {0, H - 1, 7, false},
        {15, 15, 1, false},  {16, 15, 2, false},   {W - 15, H - 15, 5, false},
    };
    for (const ZoneCase& c : cases) {
        EXPECT_EQ(ResizeZone(c.x, c.y, W, H), c.zone) << c.x << "," << c.y;
        EXPECT_EQ(InInterior(c.x, c.y, W, H), c.interior) << c.x << "," << c.y;
    }
}

// A rectangle by its edges, right and bottom one past its last pixel.
QRect Edges(int left, int top, int right, int bottom)
{
    // A rectangle from (100, 100) to (770, 610) is 670 x 510.
    return QRect(left, top, right - left, bottom - top);
}

TEST(Zones, ResizeStepsKeepTheOppositeEdgeAndRespectExclusiveLimits)
{
    // The limits 300 and 200 must be exceeded: a right edge at 400 gives width 300 and is refused,
    // while 401 gives 301. A corner changes nothing unless both sides pass; top-left at 468 + 1
    // makes width 301 and height 201, so it moves.
    const QRect rc = Edges(100, 100, 770, 610); // 670 x 510
    struct Case {
        int edge, px, py, gx, gy;
        QRect expected;
    } cases[] = {
        {4, 800, 0, 10, 0, Edges(100, 100, 810, 610)}, // right: width = px + gx - left
        {8, 50, 0, -5, 0, Edges(45, 100, 770, 610)},   // left moves, right edge stays
        {6, 0, 700, 0, 8, Edges(100, 100, 770, 708)},  // bottom
        {2, 0, 60, 0, -4, Edges(100, 56, 770, 610)},   // top moves, bottom stays
        {4, 400, 0, 0, 0, rc},                         // width 300 is not above the limit
        {4, 401, 0, 0, 0, Edges(100, 100, 401, 610)},  // 301 is
        {6, 0, 300, 0, 0, rc},                         // height 200 is refused
        {5, 900, 300, 0, 0, rc},                       // corner: one limit fails, nothing changes
        {5, 900, 301, 0, 0, Edges(100, 100, 900, 301)},
        {1, 469, 409, 1, 1, rc}, // top-left at 300 x 200: refused
        {1, 468, 408, 1, 1, Edges(469, 409, 770, 610)},
        {0, 1, 1, 0, 0, rc},
    };
    // Edge 0 is no edge, and the rectangle comes back unchanged.
    for (const Case& c : cases) {
        const QRect r = ResizeStep(c.edge, c.px, c.py, c.gx, c.gy, rc, 300, 200);
        EXPECT_EQ(r, c.expected) << "edge " << c.edge << " at " << c.px << "," << c.py;
    }
}

int main(int argc, char** argv)
{
    // Set before QApplication is built, since the platform is chosen when it starts, so the tests
    // need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
