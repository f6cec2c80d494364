// The drawing primitives and the three panels, driven through their real
// windows (offscreen) and read back from the pictures they compose.
#include "aboutdlg.h"
#include "bottommenu.h"
#include "draw.h"
#include "menudlg.h"

#include "capture/image_adjustments.h"
#include "platform/media/memory_camera.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using kinovo::ImageProperty;
using kinovo::ImageSlot;
namespace media = kinovo::media;

// Runs the event loop in slices of at most 5 ms until the predicate holds or `ms` milliseconds
// pass. The predicate is checked once more on return, so a condition met on the last pass still
// counts, and a timeout shows up as a plain false the caller can assert on.
template <typename Pred>
bool PumpUntil(Pred pred, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Spins the event loop for a fixed time whatever the panel's state, so timers such as a fade keep
// running, even for a hidden panel.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Pointer input as the window system delivers it, through the dialog's window.
void Mouse(CPNGDialog& d, QEvent::Type type, int x, int y, Qt::MouseButtons held)
{
    // Local and global positions are both filled, the global one through mapToGlobal, so a handler
    // reading either gets the same spot.
    const QPointF local(x, y);
    // A move carries no button of its own, while a press or release names the left one; `held` is
    // the set of buttons down after the event, so a release passes NoButton.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, local, d.mapToGlobal(local), button, held, Qt::NoModifier);
    // sendEvent delivers at once, so the panel's hover, choice and visibility can be checked right
    // after the call without pumping.
    QApplication::sendEvent(&d, &e);
}
void Move(CPNGDialog& d, int x, int y, Qt::MouseButtons held = Qt::NoButton)
{
    Mouse(d, QEvent::MouseMove, x, y, held);
}
// Moving to the spot first sets the hover state there before the press, as a real pointer would.
// The panels' click handling in these tests depends on which row is hovered.
void Click(CPNGDialog& d, int x, int y)
{
    Move(d, x, y);
    Mouse(d, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
    Mouse(d, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
}
// Sends only the key press, with no matching release.
void Key(CPNGDialog& d, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&d, &e);
}
bool HandCursor(CPNGDialog& d)
{
    return d.cursor().shape() == Qt::PointingHandCursor;
}

// The size the panel reports for itself, which the tests compare with the sizes the panels compute
// for their content.
QSize WindowSize(CPNGDialog& d)
{
    return d.ScreenRect().size();
}

// The picture the panel paints now, straight (not premultiplied) ARGB.
QImage Picture(CPNGDialog& d)
{
    // Conversion to straight ARGB32 means pixel() returns unpremultiplied channels, so colours can
    // be compared with plain constants even where alpha is below 255.
    return d.Picture().convertToFormat(QImage::Format_ARGB32);
}

// True when all four channels, alpha included, differ by at most `tolerance`; for example
// 0xFFE9E9E9 and 0xFFEAE8E9 are near with a tolerance of 1.
bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// The blue of the panels' texts, where a glyph covers most of a pixel.
bool TextInk(QRgb p) { return qAlpha(p) > 200 && qBlue(p) - qRed(p) > 60; }

// Leftmost and rightmost text ink in a band of rows; (-1, -1) for none.
std::pair<int, int> InkSpan(const QImage& pic, int top, int bottom)
{
    // Scans rows [top, bottom) across the full width. Both ends stay -1 only when no pixel passes
    // TextInk.
    int left = -1, right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < pic.width(); ++x)
            if (TextInk(pic.pixel(x, y))) {
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
    return {left, right};
}

// Signed area by the shoelace formula. The modulo closes the polygon by pairing the last vertex
// with the first. With y growing downwards, the square (0,0),(1,0),(1,1),(0,1) gives (0 + 1 + 1 +
// 0) / 2 = 1, so a figure running right along the top and then down has a positive area.
double ShoelaceArea(const QPolygonF& poly)
{
    double sum = 0;
    for (int i = 0; i < poly.size(); ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return sum / 2; // positive: clockwise on the screen
}

// The path followed closely (on its curves, not on a coarse flattening).
QPolygonF Trace(const QPainterPath& path)
{
    QPolygonF poly;
    // Sampling 20000 points with pointAtPercent follows the arcs themselves. The last sample stops
    // just short of the end, and ShoelaceArea closes the gap back to the first point.
    constexpr int kSamples = 20000;
    for (int i = 0; i < kSamples; ++i) poly << path.pointAtPercent(static_cast<double>(i) / kSamples);
    return poly;
}

} // namespace

// ---------------------------------------------------------------- drawing primitives

TEST(RoundRectPath, OneClockwiseFigureWithQuarterCircleCorners)
{
    // π as acos(-1), used for the area taken off by the rounded corners.
    const double kPi = std::acos(-1.0);
    struct Case {
        QRectF rc;
        double r;
    } cases[] = {{{10, 6, 256, 40}, 0}, {{10, 6, 256, 40}, 3}, {{10, 6, 256, 40}, 4}, {{56, 34, 200, 9}, 3},
                 {{0, 0, 100, 60}, 10}};
    for (const Case& c : cases) {
        const QPainterPath path = MakeRoundRectPath(c.rc, c.r);
        const QList<QPolygonF> figures = path.toSubpathPolygons();
        ASSERT_EQ(figures.size(), 1) << c.r;
        const QPolygonF& poly = figures.front();
        // The figure starts just past the top-left corner's arc, on the top edge.
        EXPECT_EQ(poly.front(), QPointF(c.rc.x() + c.r, c.rc.y())) << "starts on the top edge";
        EXPECT_EQ(poly.back(), poly.front()) << "closed";
        // Each corner removes a square of side r minus a quarter disc, r² − πr²/4, so four corners
        // remove (4 − π)r². For 256 × 40 with r = 3 that is 10240 − 0.858 × 9 ≈ 10232.27.
        const double expected = c.rc.width() * c.rc.height() - (4 - kPi) * c.r * c.r;
        // A corner arc bulging the wrong way, or sweeping the long way round,
        // changes the area by far more than this.
        EXPECT_NEAR(ShoelaceArea(Trace(path)), expected, 0.01 * c.r * c.r + 0.02) << c.r;
        // An exact match: the arcs meet each side of the rectangle, with no overshoot and no
        // inset.
        EXPECT_EQ(path.boundingRect(), c.rc) << "touches all four sides";
        // Heading right along the top edge first, then down the right side.
        EXPECT_GT(path.pointAtPercent(0.02).x(), c.rc.x() + c.r);
        // Two percent along the path the point is still on the top edge, so the path leaves its
        // start towards the right.
        EXPECT_DOUBLE_EQ(path.pointAtPercent(0.02).y(), c.rc.y());
    }
    // A radius of 0 is the plain rectangle.
    const QPolygonF square = MakeRoundRectPath(QRectF(1, 2, 30, 20), 0).toSubpathPolygons().front();
    EXPECT_EQ(QPolygonF(square.begin(), square.end()).boundingRect(), QRectF(1, 2, 30, 20));
    // 30 × 20 = 600, and positive, so the plain rectangle also runs clockwise on the screen.
    EXPECT_NEAR(ShoelaceArea(square), 600, 1e-9);
}

TEST(RoundRectPath, CornersWiderThanTheBoxOverlapButStayOneClosedFigure)
{
    // A radius of 10 on a box 12 wide asks for corners 20 wide, more than the width. The test
    // requires only one closed figure that still covers the box's middle.
    const QPainterPath path = MakeRoundRectPath(QRectF(0, 0, 12, 40), 10);
    const QList<QPolygonF> figures = path.toSubpathPolygons();
    ASSERT_EQ(figures.size(), 1);
    EXPECT_EQ(figures.front().back(), figures.front().front());
    EXPECT_TRUE(path.contains(QPointF(6, 20)));
}

TEST(Fonts, PointsAt96DpiAndFamiliesFallBack)
{
    // At 96 dpi a point is 96 / 72 pixels: 12 pt gives 16 px, 10 pt gives 13.33, which becomes 13,
    // and 24 pt gives 32.
    EXPECT_EQ(MakeFont(QStringLiteral("Arial"), 12).pixelSize(), 16);
    EXPECT_EQ(MakeFont(QStringLiteral("Arial"), 10).pixelSize(), 13);
    EXPECT_EQ(MakeFont(QStringLiteral("Arial"), 24).pixelSize(), 32);
    EXPECT_EQ(QFontInfo(MakeFont(QStringLiteral("Arial"), 12)).family(), QStringLiteral("Liberation Sans"));
    QFont generic(QStringLiteral("sans-serif"));
    generic.setPixelSize(16);
    // A family that does not exist resolves to the same font as a generic sans-serif request of
    // the same pixel size.
    EXPECT_EQ(QFontInfo(MakeFont(QStringLiteral("No Such Family Here"), 12)).family(), QFontInfo(generic).family());
    // The underline flag sets only underlining; boldness comes from the bold flag alone.
    const QFont link = MakeFont(QStringLiteral("Arial"), 10, FontUnderline);
    EXPECT_TRUE(link.underline());
    EXPECT_FALSE(link.bold());
    EXPECT_TRUE(MakeFont(QStringLiteral("Arial"), 12, FontBold).bold());
}

TEST(HaloText, LongTextStaysOnOneLineEndingInAnEllipsis)
{
    // A transparent premultiplied canvas, so any pixel with nonzero alpha afterwards is ink or
    // halo.
    QImage canvas(300, 120, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // The rectangle spans x from 16 to 136 and is 100 pixels tall.
    const QRectF rc(16, 10, 120, 100); // tall enough to show any wrapping
    {
        QPainter g(&canvas);
        SetSmoothingMode(&g, SmoothingMode::AntiAlias);
        DrawHaloText(&g, MakeFont(QStringLiteral("Arial"), 12), QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWW"), rc);
    }
    const QImage pic = canvas.convertToFormat(QImage::Format_ARGB32);
    int lowest = -1;
    bool haloOnly = false, blue = false;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
            const QRgb p = pic.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            // 136 is the right edge, 16 + 120, and 15 is one pixel left of the left edge. The halo
            // may reach one pixel past the text box on each side.
            ASSERT_LE(x, 136) << "ink right of the rectangle (plus the halo's pixel)";
            ASSERT_GE(x, 15);
            lowest = std::max(lowest, y);
            // A halo pixel is faint, with alpha below 0xA0, and close to white.
            if (qAlpha(p) < 0xA0 && qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230) haloOnly = true;
            if (qAlpha(p) == 255 && Near(p, 0xFF3B83BD, 24)) blue = true;
        }
    // One line of 16-pixel text from y = 10 ends well above y = 35; a second line would reach
    // below it.
    EXPECT_LT(lowest, 10 + 25) << "one line only";
    EXPECT_TRUE(haloOnly) << "a faint white outline around the letters";
    EXPECT_TRUE(blue) << "opaque blue letters";
    // The last glyph is the ellipsis: low dots, where a cut 'W' would reach
    // up to the cap height.
    const auto [left, tallRight] = InkSpan(pic, 10, 20);
    // `tallRight` is where the tall ink, rows 10 to 20, ends.
    EXPECT_GE(left, 16);
    // Ink in rows 20 to 30 reaching more than 8 pixels past the last tall glyph can only be the
    // low dots of an ellipsis.
    EXPECT_GT(InkSpan(pic, 20, 30).second, tallRight + 8) << "low dots after the last full glyph";
}

TEST(RoundBox, OutlinesFallOnWholePixels)
{
    // The box spans x 10 to 266 and y 6 to 46, so its outline falls on columns 10 and 266 and rows
    // 6 and 46.
    QImage canvas(300, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter g(&canvas);
        SetSmoothingMode(&g, SmoothingMode::AntiAlias);
        FillStrokeRoundRect(&g, QBrush(Argb(0xFFE9E9E9)), MakePen(0xFF000000), QRectF(10, 6, 256, 40));
    }
    const QImage pic = canvas.convertToFormat(QImage::Format_ARGB32);
    // A 1-px outline at x = 10 covers column 10, not half of 9 and 10.
    EXPECT_EQ(qAlpha(pic.pixel(9, 26)), 0);
    EXPECT_TRUE(Near(pic.pixel(10, 26), 0xFF000000, 2));
    EXPECT_TRUE(Near(pic.pixel(266, 26), 0xFF000000, 2));
    EXPECT_EQ(qAlpha(pic.pixel(267, 26)), 0);
    EXPECT_TRUE(Near(pic.pixel(11, 26), 0xFFE9E9E9, 2));
    EXPECT_TRUE(Near(pic.pixel(100, 6), 0xFF000000, 2));
    EXPECT_TRUE(Near(pic.pixel(100, 46), 0xFF000000, 2));
    // The corner pixel stays empty because the outline is rounded there.
    EXPECT_EQ(qAlpha(pic.pixel(10, 6)), 0) << "rounded corner";
}

// ---------------------------------------------------------------- list panel

namespace {

// Re-exposes protected members of the list panel so the tests can read its item state.
class ProbeList : public CBottomMenu {
public:
    using CBottomMenu::m_bHasIcons;
    using CBottomMenu::m_icons;
    using CBottomMenu::m_texts;
};

class ListPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.m_bMovable = false;
        panel.m_bResizable = false;
    }
    // As the main window opens a list: provisional size, then shown.
    void Open()
    {
        // Hiding first makes every Open a fresh show, which restarts the fade-in. PlaceInParent
        // gets a provisional 250 × 160, and the panel then sets its own size.
        panel.hide();
        panel.PlaceInParent(QRect(100, 100, 250, 160));
        panel.show();
    }
    void Fill(int count, int iconAt = -1)
    {
        // One icon image, passed to every row that gets an icon; other rows get nullptr.
        const QImage icon(32, 32, QImage::Format_ARGB32);
        for (int i = 0; i < count; ++i)
            panel.AddItem(i == iconAt ? &icon : nullptr, QStringLiteral("Item %1").arg(i));
    }
    ProbeList panel;
};

} // namespace

// Width is always 280. Height is 36 + 40 per item, but never below 76: 0 and 1 items give 76, 2
// give 116, 3 give 156 and 5 give 236. The top-left stays at (100, 100).
TEST_F(ListPanel, OpensAt280WideAndAsHighAsItsItemsKeepingItsPlace)
{
    const struct {
        int count, height;
    } cases[] = {{0, 76}, {1, 76}, {2, 116}, {3, 156}, {5, 236}};
    for (const auto& c : cases) {
        panel.ClearItems();
        Fill(c.count);
        Open();
        EXPECT_EQ(panel.ScreenRect(), QRect(100, 100, 280, c.height)) << c.count << " items";
        EXPECT_TRUE(panel.m_bShown);
        EXPECT_EQ(panel.m_nCount, c.count);
        // Closing between cases so the next Open starts from a hidden panel.
        panel.ClosePanel();
    }
}

// With 3 items, row i covers y from 6 + 40i to 45 + 40i and x from 10 to 265. Index 3, one past
// the last item, is the strip below the rows, hit only from x 213 and y 126. Pointing at anything
// else gives -1 and the ordinary cursor.
TEST_F(ListPanel, HoverFollowsRowsAndTheStripBelowTheLastItem)
{
    Fill(3);
    Open();
    const struct {
        int x, y, hover;
    } cases[] = {
        {20, 5, -1},   {20, 6, 0},    {20, 45, 0},   {20, 46, 1},   {20, 85, 1},   {20, 86, 2},
        {20, 125, 2},  {9, 20, -1},   {10, 20, 0},   {265, 20, 0},  {266, 20, -1}, {212, 126, -1},
        {213, 126, 3}, {265, 155, 3}, {266, 140, -1}, {100, 140, -1}, {213, 155, 3},
    };
    for (const auto& c : cases) {
        Move(panel, c.x, c.y);
        EXPECT_EQ(panel.m_nHover, c.hover) << c.x << "," << c.y;
        EXPECT_EQ(HandCursor(panel), c.hover != -1) << c.x << "," << c.y;
    }
    // The strip stops before y = 166, yet y = 160, below the 156-pixel window, still counts as the
    // strip.
    EXPECT_EQ(ListRowAt(230, 166, 280, 3), -1);
    EXPECT_EQ(ListRowAt(230, 160, 280, 3), 3) << "beyond the window, still the strip";
}

TEST_F(ListPanel, OnlyAClickOnAnotherItemChoosesAndClosesThePanel)
{
    Fill(3);
    panel.m_nSelected = 0;
    Open();
    // Waits for the fade-in to reach full opacity before clicking.
    ASSERT_TRUE(PumpUntil([&] { return panel.m_nAlpha == 255; }));
    // Clicks on the row already chosen, on the strip, left of the rows and below the rows left of
    // the strip. None of these changes the choice or closes the panel.
    for (QPoint p : {QPoint(20, 20), QPoint(230, 140), QPoint(5, 20), QPoint(100, 150)}) {
        Click(panel, p.x(), p.y());
        EXPECT_TRUE(panel.isVisible()) << p.x() << "," << p.y();
        EXPECT_TRUE(panel.m_bShown);
        EXPECT_EQ(panel.m_nSelected, 0);
    }
    // y = 100 lies in row 2, which spans 86 to 125. It differs from the choice, so it is taken and
    // the panel closes.
    Click(panel, 20, 100);
    EXPECT_EQ(panel.m_nSelected, 2);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.m_bShown);
    EXPECT_EQ(panel.m_nHover, -1);
    // Closing puts alpha back to 0 and clears the fade flag, so the next show fades in again.
    EXPECT_EQ(panel.m_nAlpha, 0);
    EXPECT_FALSE(panel.m_bFadeStarted);

    // Reopened: fades in again; the choice survived.
    Open();
    EXPECT_TRUE(panel.m_bFadeStarted);
    EXPECT_LT(panel.m_nAlpha, 255);
    ASSERT_TRUE(PumpUntil([&] { return panel.m_nAlpha == 255; }));
    EXPECT_EQ(panel.m_nSelected, 2);
}

TEST_F(ListPanel, ReopeningSoonAfterAQuickCloseStillFadesInFromNothing)
{
    Fill(2);
    Open();
    // 25 ms lets the fade start but not finish.
    Pump(25);
    ASSERT_LT(panel.m_nAlpha, 255) << "closed mid-fade";
    Key(panel, Qt::Key_Escape);
    // A fade timer still running while the panel is hidden must not carry its alpha over into the
    // next opening.
    Pump(300); // the earlier fade may run on while the panel is hidden
    Open();
    // Both the stored alpha and the alpha the panel reports start low again after a reopen.
    EXPECT_LE(panel.m_nAlpha, 20);
    EXPECT_LE(panel.Alpha(), 20) << "the old picture must not show at the old alpha";
    ASSERT_TRUE(PumpUntil([&] { return panel.Alpha() == 255; }));
}

TEST_F(ListPanel, AnEmptyPanelChangesNothing)
{
    Open();
    // Even with no items the panel keeps its one-row minimum of 280 × 76, and clicks choose
    // nothing.
    EXPECT_EQ(WindowSize(panel), QSize(280, 76));
    for (QPoint p : {QPoint(20, 20), QPoint(230, 30), QPoint(230, 60)}) Click(panel, p.x(), p.y());
    EXPECT_EQ(panel.m_nSelected, -1);
    EXPECT_TRUE(panel.m_bShown);
}

TEST_F(ListPanel, EnterEscapeAndCloseHideItKeepingTheWindow)
{
    Fill(2);
    // Three ways to close: Escape, Return and close(). Each must hide the panel and clear
    // m_bShown.
    for (int how = 0; how < 3; ++how) {
        Open();
        ASSERT_TRUE(panel.isVisible());
        if (how == 0) Key(panel, Qt::Key_Escape);
        if (how == 1) Key(panel, Qt::Key_Return);
        if (how == 2) panel.close();
        EXPECT_FALSE(panel.isVisible()) << how;
        EXPECT_FALSE(panel.m_bShown) << how;
    }
}

TEST_F(ListPanel, ClearingForgetsTheChoiceAndTheIcons)
{
    // Only row 1 has an icon; the flag reflects any row having one.
    Fill(3, 1);
    panel.m_nSelected = 2;
    Open();
    EXPECT_TRUE(panel.m_bHasIcons);
    panel.ClearItems();
    EXPECT_EQ(panel.m_nSelected, -1);
    EXPECT_EQ(panel.m_nCount, 0);
    EXPECT_FALSE(panel.m_bHasIcons);
    EXPECT_TRUE(panel.m_icons.empty());
}

TEST_F(ListPanel, ItemsKeepTheirOwnCopyOfTheIcon)
{
    // The icon lives on the heap and is freed right after AddItem. Drawing it later proves the
    // panel took its own copy.
    auto icon = std::make_unique<QImage>(32, 32, QImage::Format_ARGB32);
    icon->fill(qRgba(200, 10, 10, 255));
    panel.AddItem(icon.get(), QStringLiteral("Mic"));
    panel.AddItem(nullptr, QStringLiteral("None"));
    icon.reset();
    Open();
    ASSERT_NE(panel.m_icons[0], nullptr);
    EXPECT_EQ(panel.m_icons[1], nullptr);
    const QImage pic = Picture(panel);
    // Row 0's icon is drawn unscaled with its top-left at (16, 10), so picture pixel (21, 15) is
    // icon pixel (5, 5).
    EXPECT_EQ(pic.pixel(16 + 5, 10 + 5), qRgba(200, 10, 10, 255)) << "drawn unscaled at (16, y - 6)";
}

TEST_F(ListPanel, TextStartsAt16WithoutIconsAndAt56AsSoonAsOneItemHasOne)
{
    Fill(3);
    Open();
    QImage pic = Picture(panel);
    for (int i = 0; i < 3; ++i) {
        // Row i's text band runs from y = 16 + 40i to 36 + 40i, and its ink must start between x
        // 16 and 19.
        const int left = InkSpan(pic, 16 + 40 * i, 36 + 40 * i).first;
        EXPECT_GE(left, 16) << i;
        EXPECT_LE(left, 19) << i;
    }
    panel.ClosePanel();
    panel.ClearItems();
    Fill(3, 1);
    Open();
    pic = Picture(panel);
    // One icon anywhere moves the text of every row to x 56, including rows that have no icon.
    for (int i : {0, 2}) { // the rows without an icon
        const int left = InkSpan(pic, 16 + 40 * i, 36 + 40 * i).first;
        EXPECT_GE(left, 56) << i;
        EXPECT_LE(left, 59) << i;
    }
}

TEST_F(ListPanel, SelectedAndHoveredRowsAreHighlighted)
{
    Fill(3);
    panel.m_nSelected = 0;
    Open();
    Move(panel, 20, 100); // row 2
    QImage pic = Picture(panel);
    // The highlight colour. At x = 255, y 26 is in row 0 (selected), 106 in row 2 (hovered) and 66
    // in row 1.
    const QRgb fill = 0xFFE9E9E9;
    EXPECT_TRUE(Near(pic.pixel(255, 26), fill, 1));
    EXPECT_TRUE(Near(pic.pixel(255, 106), fill, 1));
    EXPECT_FALSE(Near(pic.pixel(255, 66), fill, 1)) << "row 1 is neither";
    // Pointing at the strip highlights the strip and takes the hover highlight off row 2.
    Move(panel, 230, 140); // the strip below the last item
    pic = Picture(panel);
    EXPECT_TRUE(Near(pic.pixel(255, 140), fill, 1));
    EXPECT_FALSE(Near(pic.pixel(255, 106), fill, 1));
}

TEST_F(ListPanel, LongTextsEndInsideTheirRowWithAnEllipsis)
{
    const QString longText(QStringLiteral("A camera whose name is far too long to fit into one row of the list"));
    panel.AddItem(nullptr, longText);
    panel.AddItem(nullptr, longText);
    panel.m_nSelected = 1;
    Open();
    const QImage pic = Picture(panel);
    const auto [left0, right0] = InkSpan(pic, 16, 36);
    const auto [left1, right1] = InkSpan(pic, 56, 76);
    // A plain row's text ends by 16 + 250, a selected row's by 16 + 245. Each ends within 12
    // pixels of its limit, where the ellipsis sits.
    EXPECT_LE(right0, 16 + 250) << "plain row: W - 30";
    EXPECT_GE(right0, 16 + 250 - 12);
    EXPECT_LE(right1, 16 + 245) << "selected row: W - 35";
    EXPECT_GE(right1, 16 + 245 - 12);
}

// ---------------------------------------------------------------- image-settings panel

namespace {

using RecordingCamera = media::MemoryCamera;

void Add(RecordingCamera& camera, ImageSlot slot, ImageProperty p)
{
    // kSlotControl turns the slot into the camera's control. The range is min, max, step and
    // default, and the current value is passed apart from it.
    camera.Add(kinovo::kSlotControl[static_cast<int>(slot)], {p.min, p.max, p.step, p.defaultValue}, p.value);
}

// Field order: valid, min, max, step, default, value. Brightness runs from -64 to 64 in steps of
// 1, with default 0 and current value 10.
constexpr ImageProperty kBrightness{true, -64, 64, 1, 0, 10};
// White balance runs from 2800 to 6500 in steps of 10, with its current value at the default of
// 4600.
constexpr ImageProperty kWhiteBalance{true, 2800, 6500, 10, 4600, 4600};

std::shared_ptr<RecordingCamera> Camera(kinovo::VideoDevice& device, bool contrastAndGamma)
{
    // A camera held in memory that records each write. Contrast and gamma are optional, so the
    // panels can be tested with six rows or with four.
    auto amp = std::make_shared<RecordingCamera>(media::CameraInfo{"/dev/video0", "Panel Camera", "", "/dev/video0"});
    Add(*amp, ImageSlot::Brightness, kBrightness);
    if (contrastAndGamma) Add(*amp, ImageSlot::Contrast, {true, 0, 100, 1, 50, 50});
    Add(*amp, ImageSlot::Saturation, {true, 0, 200, 2, 100, 100});
    Add(*amp, ImageSlot::Sharpness, {true, 0, 7, 1, 3, 3});
    if (contrastAndGamma) Add(*amp, ImageSlot::Gamma, {true, 100, 300, 10, 150, 150});
    Add(*amp, ImageSlot::WhiteBalance, kWhiteBalance);
    // Hue has no row, but a reset must still restore it.
    Add(*amp, ImageSlot::Hue, {true, -180, 180, 1, 0, 0}); // no row of its own
    device.camera = amp;
    // Copies the camera's controls into the device's properties; the panel reads those. The camera
    // is returned so tests can inspect its writes.
    kinovo::ReadImageProperties(device);
    return amp;
}

class ProbeSettings : public CMenuDlg {
public:
    using CMenuDlg::m_pIcons;
    using CMenuDlg::m_range;
    using CMenuDlg::m_rowKind;
    using CMenuDlg::m_rowName;
};

class SettingsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.m_bMovable = false;
        panel.m_bResizable = false;
    }
    void Open()
    {
        panel.hide();
        panel.PlaceInParent(QRect(100, 100, 250, 300));
        panel.show();
    }
    // The middle of setting row i.
    static int RowY(int i) { return 19 + 40 * i + 20; }
    // Reads the device's copy of the value, not the camera's.
    std::int32_t Value(ImageSlot slot) { return device.property(slot).value; }

    // Declared before the panel, so it is destroyed after it; the panel keeps a pointer to it in
    // m_pDevice.
    kinovo::VideoDevice device;
    ProbeSettings panel;
};

} // namespace

// Six rows give a height of 314 and four rows give 234, 40 pixels per row. With no camera the
// panel is still 114 high.
TEST_F(SettingsPanel, RowsAndSizeFollowTheCameraControls)
{
    const QStringList six{"Brightness", "Contrast", "Saturation", "Sharpness", "Gamma", "White balance"};
    const QStringList four{"Brightness", "Saturation", "Sharpness", "White balance"};
    const struct {
        bool camera, contrastAndGamma;
        int height;
        QStringList names;
    } cases[] = {{true, true, 314, six}, {true, false, 234, four}, {false, false, 114, {}}};
    for (const auto& c : cases) {
        // Each case starts from an empty device record.
        device = kinovo::VideoDevice{};
        if (c.camera) Camera(device, c.contrastAndGamma);
        panel.m_pDevice = c.camera ? &device : nullptr;
        Open();
        EXPECT_EQ(panel.ScreenRect(), QRect(100, 100, 280, c.height));
        ASSERT_EQ(panel.m_nRows, c.names.size());
        for (int i = 0; i < panel.m_nRows; ++i) {
            EXPECT_EQ(panel.m_rowName[i], c.names[i]);
            EXPECT_EQ(SettingCaption(panel.m_rowKind[i]), c.names[i]);
        }
        panel.ClosePanel();
        // Closing drops the rows; they are built again at the next Open.
        EXPECT_EQ(panel.m_nRows, 0);
        EXPECT_FALSE(panel.m_bShown);
    }
    // A camera record whose controls are all unsupported has only the reset button.
    device = kinovo::VideoDevice{};
    panel.m_pDevice = &device;
    Open();
    EXPECT_EQ(WindowSize(panel), QSize(280, 114));
    EXPECT_EQ(panel.m_nRows, 0);
}

// Row i spans y 19 + 40i to 58 + 40i and x 10 to 265. With six rows the reset button is index 6,
// hit only for x 213 to 265 and y 259 to 298.
TEST_F(SettingsPanel, HoverFollowsRowsAndTheResetButton)
{
    Camera(device, true);
    panel.m_pDevice = &device;
    Open();
    const struct {
        int x, y, hover;
    } cases[] = {
        {20, 18, -1},   {20, 19, 0},     {20, 58, 0},    {20, 59, 1},   {150, 258, 5},  {20, 259, -1},
        {212, 280, -1}, {213, 259, 6},   {265, 298, 6},  {265, 299, -1}, {265, 305, -1}, {266, 280, -1}, {9, 30, -1},
        {10, 30, 0},    {265, 30, 0},    {266, 30, -1},
    };
    for (const auto& c : cases) {
        Move(panel, c.x, c.y);
        EXPECT_EQ(panel.m_nHover, c.hover) << c.x << "," << c.y;
        EXPECT_EQ(HandCursor(panel), c.hover != -1) << c.x << "," << c.y;
    }
    // Entering a row takes a fresh copy of its control.
    Move(panel, 100, RowY(5));
    EXPECT_EQ(panel.m_range.min, 2800);
    EXPECT_EQ(panel.m_range.max, 6500);
    EXPECT_EQ(panel.m_range.step, 10);
    EXPECT_EQ(panel.m_range.defaultValue, 4600);
    EXPECT_TRUE(panel.m_range.valid);
}

TEST(SliderArithmetic, PositionsAndValues)
{
    const struct {
        int x, click, drag;
    } positions[] = {{156, 100, 100}, {255, 199, 199}, {256, -1, 200}, {53, 0, 0},
                     {51, 0, 0},      {50, -1, 0},     {11, -1, 0},   {10, -1, -1},   {260, -1, 204},
                     {265, -1, 209},  {266, -1, -1},   {56, 0, 0},    {55, 0, 0}};
    // A click is taken for x 51 to 255, a drag for x 11 to 265; elsewhere the result is -1. Both
    // give max(0, x − 56): 156 gives 100, 255 gives 199, and a drag at 265 gives 209.
    for (const auto& p : positions) {
        EXPECT_EQ(ClickSliderPos(p.x), p.click) << p.x;
        EXPECT_EQ(DragSliderPos(p.x), p.drag) << p.x;
    }
    // The widest possible range, used to check that scaling does not overflow.
    const ImageProperty wide{true, INT32_MIN, INT32_MAX, 1, 0, 0};
    const struct {
        ImageProperty range;
        int pos;
        std::int32_t value;
    } values[] = {
        {kBrightness, 100, 0},   {kBrightness, 199, 64},  {kBrightness, 0, -64},  {kBrightness, 204, 64},
        {kBrightness, 1, -63},   {kWhiteBalance, 1, 2828}, {kWhiteBalance, 0, 2800}, {kWhiteBalance, 200, 6500},
        {{true, 5, 5, 1, 5, 5}, 100, 5},                     // empty range: treated as 1 wide
        {wide, 200, INT32_MAX}, {wide, 100, 0},          // no overflow on the widest range
    };
    // Positions past 199 give the maximum, for example 204 gives 64. A range whose min equals its
    // max is treated as one wide.
    for (const auto& v : values)
        EXPECT_EQ(SliderValue(v.range, v.pos), v.value) << v.range.min << ".." << v.range.max << " pos " << v.pos;
    // The fill is (value − min) × 200 / (max − min): -64 gives 0, 0 gives 100 and 64 gives 200,
    // capped at 200 for values past the maximum.
    EXPECT_EQ(SliderFill({true, -64, 64, 1, 0, -64}), 0);
    EXPECT_EQ(SliderFill({true, -64, 64, 1, 0, 64}), 200);
    EXPECT_EQ(SliderFill({true, -64, 64, 1, 0, 0}), 100);
    EXPECT_EQ(SliderFill({true, INT32_MIN, INT32_MAX, 1, 0, INT32_MAX}), 200);
    EXPECT_EQ(SliderFill({true, 0, 10, 1, 0, 50}), 200) << "a value beyond the range keeps the knob on the track";
}

TEST_F(SettingsPanel, ClicksAndDragsSetTheHoveredControlOnTheCamera)
{
    auto amp = Camera(device, true);
    panel.m_pDevice = &device;
    Open();
    const media::CameraControl brightness = media::CameraControl::Brightness;
    // A drag starts with a press at x = 100, which itself sets -35.
    const struct {
        bool drag;
        int x;
        std::int32_t value; // on the camera afterwards
        bool written;
    } cases[] = {{false, 156, 0, true}, {false, 255, 64, true}, {false, 53, -64, true},
                 {false, 50, -64, false}, {false, 260, -64, false}, {true, 260, 64, true},
                 {true, 30, -64, true},   {true, 10, -35, false}};
    for (const auto& c : cases) {
        // Cleared for each case, so only that case's writes are counted.
        amp->writes.clear();
        Move(panel, 100, RowY(0));
        if (c.drag) {
            // The press alone sets a value, so the writes are cleared again before the drag is
            // checked.
            Mouse(panel, QEvent::MouseButtonPress, 100, RowY(0), Qt::LeftButton);
            ASSERT_EQ(Value(ImageSlot::Brightness), -35);
            amp->writes.clear();
            Move(panel, c.x, RowY(0), Qt::LeftButton);
            Mouse(panel, QEvent::MouseButtonRelease, c.x, RowY(0), Qt::NoButton);
        } else {
            Click(panel, c.x, RowY(0));
        }
        EXPECT_EQ(Value(ImageSlot::Brightness), c.value) << (c.drag ? "drag " : "click ") << c.x;
        if (c.written) {
            ASSERT_EQ(amp->writes.size(), 1u) << c.x;
            // Each write of a slider value is sent in manual mode.
            EXPECT_EQ(amp->writes[0], (RecordingCamera::Write{brightness, c.value, media::ControlMode::Manual}));
        } else {
            EXPECT_TRUE(amp->writes.empty()) << c.x;
        }
    }
    // The panel keeps its own value; the engine snaps to the step.
    Move(panel, 100, RowY(5));
    // x = 57 gives position 1, for which the panel keeps 2828. The device ends at 2820, on the
    // control's 10-step grid.
    Click(panel, 57, RowY(5));
    EXPECT_EQ(panel.m_range.value, 2828);
    EXPECT_EQ(Value(ImageSlot::WhiteBalance), 2820);
    EXPECT_TRUE(panel.m_bShown) << "choosing a value does not close the panel";
}

TEST_F(SettingsPanel, ADragActsOnlyOnTheRowItWasOn)
{
    auto amp = Camera(device, true);
    panel.m_pDevice = &device;
    Open();
    Move(panel, 100, RowY(0));
    Mouse(panel, QEvent::MouseButtonPress, 100, RowY(0), Qt::LeftButton);
    amp->writes.clear();
    // A drag that enters another row only moves the hover there; nothing is written on that move.
    Move(panel, 200, RowY(1), Qt::LeftButton); // onto the contrast row: it only becomes hovered
    EXPECT_EQ(panel.m_nHover, 1);
    EXPECT_TRUE(amp->writes.empty());
    // x = 206 is position 150, three quarters of contrast's 0 to 100 range, so 75 is written.
    Move(panel, 206, RowY(1), Qt::LeftButton);
    ASSERT_EQ(amp->writes.size(), 1u);
    EXPECT_EQ(amp->writes[0].control, media::CameraControl::Contrast);
    EXPECT_EQ(amp->writes[0].value, 75);
}

TEST_F(SettingsPanel, ResetPutsEveryControlBackAndLeavesThePanelOpen)
{
    auto amp = Camera(device, false);
    panel.m_pDevice = &device;
    Open();
    // Sets brightness to its maximum, then white balance to its minimum at position 0, so the
    // reset has values to undo.
    Click(panel, 255, RowY(0));
    Move(panel, 100, RowY(3));
    Click(panel, 56, RowY(3));
    ASSERT_EQ(Value(ImageSlot::Brightness), 64);
    ASSERT_EQ(Value(ImageSlot::WhiteBalance), 2800);
    amp->writes.clear();
    // With four rows the reset button sits in row 4.
    Click(panel, 230, RowY(4));
    EXPECT_EQ(panel.m_nHover, 4);
    EXPECT_TRUE(panel.m_bShown);
    for (ImageSlot slot : {ImageSlot::Brightness, ImageSlot::Saturation, ImageSlot::Sharpness,
                           ImageSlot::WhiteBalance, ImageSlot::Hue})
        EXPECT_EQ(Value(slot), device.property(slot).defaultValue) << static_cast<int>(slot);
    EXPECT_FALSE(amp->writes.empty());
    // Reset writes every control in automatic mode.
    for (const auto& w : amp->writes) EXPECT_EQ(w.mode, media::ControlMode::Automatic);
}

TEST_F(SettingsPanel, WithoutACameraOnlyTheResetButtonShowsAndDoesNothing)
{
    panel.m_pDevice = nullptr;
    Open();
    // With no device there are no rows, and the reset button is index 0.
    EXPECT_EQ(WindowSize(panel), QSize(280, 114));
    Move(panel, 230, 40);
    EXPECT_EQ(panel.m_nHover, 0);
    Click(panel, 230, 40);
    Click(panel, 100, 40);
    EXPECT_TRUE(panel.m_bShown);
    Move(panel, 230, 40);
    const QImage pic = Picture(panel);
    // The hovered reset button is drawn with the highlight colour, even though clicking it has no
    // effect here.
    EXPECT_TRUE(Near(pic.pixel(228, 40), 0xFFE9E9E9, 1)) << "the reset button's highlight square";
}

TEST_F(SettingsPanel, IconsFollowTheControlNotTheRowNumber)
{
    Camera(device, false);
    panel.m_pDevice = &device;
    Open();
    const QImage pic = Picture(panel);
    // Where an icon is opaque, the picture shows exactly the icon.
    const auto matches = [&](SettingKind kind, int left, int top) {
        const QImage icon = panel.m_pIcons[static_cast<int>(kind)]->convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (qAlpha(icon.pixel(x, y)) == 255) {
                    ++opaque;
                    if (pic.pixel(left + x, top + y) != icon.pixel(x, y)) return false;
                }
        return opaque > 0;
    };
    EXPECT_TRUE(matches(SettingKind::Brightness, 16, 23));
    EXPECT_TRUE(matches(SettingKind::Saturation, 16, 63));
    // With contrast absent, row 1 shows saturation's icon, not the one for its row number.
    EXPECT_FALSE(matches(SettingKind::Contrast, 16, 63));
    EXPECT_TRUE(matches(SettingKind::Sharpness, 16, 103));
    EXPECT_TRUE(matches(SettingKind::WhiteBalance, 16, 143));
    // The reset icon sits 48 pixels from the right edge, level with row 4.
    EXPECT_TRUE(matches(SettingKind::ResetIcon, 280 - 48, 22 + 40 * 4));
}

TEST_F(SettingsPanel, TheKnobSitsAtTheValueAndTheTrackFillsUpToIt)
{
    Camera(device, true);
    panel.m_pDevice = &device;
    Open();
    const auto knob = [](QRgb p) { return qRed(p) >= 0xD8 && qGreen(p) >= 0xD8 && qBlue(p) >= 0xD8; };
    const auto blue = [](QRgb p) { return qBlue(p) - qRed(p) > 60; };
    // Row 0's knob is centred at y = 38.
    const int y = 30 + 8; // the knob's middle on row 0

    // The device value is changed directly; the panel takes it up when the pointer enters the row.
    device.property(ImageSlot::Brightness).value = -64;
    Move(panel, 100, RowY(0));
    QImage pic = Picture(panel);
    EXPECT_TRUE(knob(pic.pixel(62, y))) << "knob box starts at x = 47";
    EXPECT_FALSE(knob(pic.pixel(150, y)));
    EXPECT_FALSE(knob(pic.pixel(250, y)));
    EXPECT_FALSE(blue(pic.pixel(150, y))) << "nothing filled at the minimum";

    // Leaving row 0 and coming back makes the panel load the changed value.
    Move(panel, 100, RowY(1));
    device.property(ImageSlot::Brightness).value = 64;
    Move(panel, 100, RowY(0));
    pic = Picture(panel);
    EXPECT_TRUE(knob(pic.pixel(250, y))) << "knob box starts at x = 247";
    EXPECT_FALSE(knob(pic.pixel(62, y)));
    EXPECT_TRUE(blue(pic.pixel(150, y))) << "filled up to the knob";
    EXPECT_TRUE(blue(pic.pixel(62, y)));
}

// ---------------------------------------------------------------- about panel

namespace {

class ProbeAbout : public CAboutDlg {
public:
    using CAboutDlg::CAboutDlg;
    using CAboutDlg::m_bOkHover;
    using CAboutDlg::m_rcLink;
    using CPNGDialog::m_bFadeStarted;
    using CPNGDialog::m_nAlpha;
};

// Stands in for the browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // Invokable so that QDesktopServices can call it by the name "open"; it records each URL
    // instead of opening it.
    Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
    std::vector<QUrl> opened;
};

class AboutPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The panel is a child of the main window, which is on screen.
        owner.setGeometry(QRect(0, 0, 800, 600));
        owner.show();
        panel.m_bResizable = false;
        // Routes https links to the sink. TearDown removes the handler so it never outlives this
        // test's sink.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    void Open()
    {
        panel.PlaceInParent(QRect(100, 100, 420, 320));
        panel.show();
    }
    QWidget owner;
    // Built with `owner` as its parent, which is declared first and so already exists.
    ProbeAbout panel{&owner};
    UrlSink sink;
};

} // namespace

TEST_F(AboutPanel, OkAreaIncludesItsBounds)
{
    Open();
    const struct {
        int x, y;
        bool in;
    } cases[] = {{9, 246, true}, {407, 304, true}, {8, 246, false}, {407, 305, false},
                 {200, 245, false}, {408, 280, false}, {200, 280, true}};
    for (const auto& c : cases) {
        Move(panel, c.x, c.y);
        EXPECT_EQ(panel.m_bOkHover, c.in) << c.x << "," << c.y;
        EXPECT_EQ(InOkArea(c.x, c.y), c.in);
        if (c.in) {
            EXPECT_TRUE(HandCursor(panel));
        }
    }
    // The highlight under "Ok" fades from near white at the top to nothing.
    Move(panel, 200, 280);
    const QImage lit = Picture(panel);
    Move(panel, 200, 100);
    const QImage plain = Picture(panel);
    // y = 244, just above the OK area, changes with hover, while y = 200 does not, so the
    // highlight reaches only a little above the area.
    EXPECT_NE(lit.pixel(300, 244), plain.pixel(300, 244));
    EXPECT_EQ(lit.pixel(300, 200), plain.pixel(300, 200));
}

TEST_F(AboutPanel, TheLinkIsMeasuredWhenDrawnAndHitStrictlyInside)
{
    Open();
    // The link box is empty until the panel has been drawn, so no click can hit it before then.
    EXPECT_EQ(panel.m_rcLink, QRectF());
    Click(panel, 20, 228);
    EXPECT_TRUE(sink.opened.empty()) << "nothing to hit before the first drawing";

    // Drawing measures the link and stores its box.
    Picture(panel);
    const QRectF box = panel.m_rcLink;
    EXPECT_EQ(box.topLeft(), QPointF(15, 220));
    EXPECT_GT(box.width(), 60);
    EXPECT_LT(box.width(), 385);
    EXPECT_GT(box.height(), 10);
    const int midY = static_cast<int>(box.center().y());
    Click(panel, 15, midY);
    Click(panel, static_cast<int>(std::ceil(box.right())), midY);
    Click(panel, 20, 220);
    // Clicks on the box's left edge, its right edge rounded up and its top edge do not open the
    // link; only points strictly inside do.
    EXPECT_TRUE(sink.opened.empty()) << "edges are not hits";
    Move(panel, 20, midY);
    EXPECT_TRUE(HandCursor(panel));
    Click(panel, 20, midY);
    ASSERT_EQ(sink.opened.size(), 1u);
    EXPECT_EQ(sink.opened[0], QUrl(QStringLiteral("https://kinovo.app/")));
    // Opening the link leaves the panel showing.
    EXPECT_TRUE(panel.m_bShown) << "the panel stays open";
}

TEST_F(AboutPanel, OkHidesItAndLaterOpeningsShowAtOnce)
{
    Open();
    EXPECT_TRUE(panel.m_bShown);
    ASSERT_TRUE(PumpUntil([&] { return panel.m_nAlpha == 255; }));
    Click(panel, 200, 280);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.m_bShown);
    // Unlike the list panel, closing here keeps alpha at 255 and leaves the fade marked as
    // started.
    EXPECT_EQ(panel.m_nAlpha, 255);
    EXPECT_TRUE(panel.m_bFadeStarted);
    // The hover on OK stays set after the panel hides.
    EXPECT_TRUE(panel.m_bOkHover) << "kept until the pointer leaves the area";

    Open();
    EXPECT_TRUE(panel.m_bShown);
    Pump(50);
    // Because of that, a reopened panel is fully opaque at once instead of fading in.
    EXPECT_EQ(panel.m_nAlpha, 255);
    EXPECT_EQ(panel.Alpha(), 255);
    Key(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.m_bShown);
}

int main(int argc, char** argv)
{
    // Both variables must be set before QApplication is constructed. Offscreen rendering needs no
    // display, and with scaling off, widget coordinates match picture pixels one to one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The application must exist before any test fixture creates a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_panels.moc"
