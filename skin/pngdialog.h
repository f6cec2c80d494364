// The base of every window of the program: a frameless dialog drawn from a
// PNG skin (nine-slice or whole) with per-pixel alpha into its own surface,
// faded in by painting when first shown, moved by its interior and resized
// by its borders through the window system.
#pragma once

#include "resources.h"

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>

using Graphics = QPainter;

// The nine-slice rectangles (x, y, width, height). Source cells in the PNG
// in cutting order: top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left, centre.
std::array<QRect, 9> NineSliceSourceRects(int W, int H, int L, int T, int R, int B);
// Destinations in a W x H window in drawing order: top-left, top-right,
// bottom-right, bottom-left, top, right, bottom, left, centre.
std::array<QRect, 9> NineSliceDestRects(int W, int H, int L, int T, int R, int B);
// One step of the fade-in: 20 more, never above 255.
constexpr int NextFadeAlpha(int alpha)
{
    return alpha + 20 > 255 ? 255 : alpha + 20;
}

// The region of `picture` a window shaped by it keeps: pixels at least half opaque.
QRegion OpaqueRegion(const QImage& picture);

// The border zone under (x, y) of a W x H window: 0 for none (the interior
// or outside), else the edge number 1..8 clockwise from the top-left corner.
// The border is 15 pixels wide, inclusive on the border's side.
int ResizeZone(int x, int y, int W, int H);
// Whether (x, y) lies strictly inside the 15-pixel border.
bool InInterior(int x, int y, int W, int H);
// One step of a border drag: the new window rectangle for the pointer at
// (px, py), or the unchanged one when a limit (exclusive) refuses the step.
QRect ResizeStep(int edge, int px, int py, int gx, int gy, const QRect& rc, int minWidth, int minHeight);
// The pointer's shape over border zone `edge` (1..8).
Qt::CursorShape EdgeCursor(int edge);

// A window drawn from a PNG skin. A top-level one is a frameless window of
// its own; a child is drawn inside its parent; a pop-up is a window placed
// relative to its parent that may reach beyond it, takes no keyboard focus
// and grabs no pointer.
class CPNGDialog : public QWidget {
public:
    enum class Kind { TopLevel, Child, Popup };

    // A nine-slice skin from PNG `pngId` with these margins.
    CPNGDialog(QWidget* parent, Kind kind, unsigned pngId, int left, int top, int right, int bottom, bool drawCentre);
    // The about panel's whole-picture skin.
    CPNGDialog(QWidget* parent, Kind kind);
    ~CPNGDialog() override;

    // Draws the subclass's content over the skin; origin at the window's
    // top-left corner.
    virtual void DrawContent(Graphics* g);
    // The window's skin and content as they are painted once faded in,
    // over transparency.
    QImage Picture();
    // Fades the window in from transparent (20 more alpha every 10 ms).
    void StartFadeIn();

    bool IsMaximized() const { return m_bMaximized; }
    // Whether the user may move it by its middle and resize it by its border.
    void SetMovable(bool movable) { m_bMovable = movable; }
    void SetResizable(bool resizable) { m_bResizable = resizable; }
    int Alpha() const { return m_nAlpha; }

    // On the screen for a top-level window, in the parent's coordinates for
    // a child or a pop-up.
    void PlaceInParent(const QRect& rc);
    // The window's rectangle on the screen, also for a child.
    QRect ScreenRect() const;
    // Asks for the whole window, or a rectangle of it, to be painted again.
    void UpdateContent();
    void UpdateContent(const QRect& rc);

    // Return, Escape and the window manager's close; the base hides the window.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnClose();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    bool LoadBackground(unsigned pngId);
    bool LoadNineSlice(unsigned pngId, int left, int top, int right, int bottom);
    // The content goes on a layer of its own above the child widgets (the
    // live picture), the skin stays below them.
    void DrawContentAboveChildren();
    // The fade-in has reached full alpha.
    virtual void OnFadedIn() {}
    // Above the other children of its parent (a child or a pop-up only: a
    // window of its own is left where the desktop keeps it).
    void RaiseInParent();

    Image m_pBackground;
    int m_nMarginLeft = 0;
    int m_nMarginTop = 0;
    int m_nMarginRight = 0;
    int m_nMarginBottom = 0;
    Image m_pCellTopLeft, m_pCellTop, m_pCellTopRight, m_pCellRight;
    Image m_pCellBottomRight, m_pCellBottom, m_pCellBottomLeft, m_pCellLeft;
    bool m_bDrawCentre = true;
    bool m_bMovable = true;
    bool m_bResizable = true;
    bool m_bMaximized = false;
    int m_nGrabOffsetX = 0;
    int m_nGrabOffsetY = 0;
    int m_nResizeEdge = 0;
    int m_nMinWidth = 300;
    int m_nMinHeight = 200;
    int m_nAlpha = 0;
    bool m_bFadeStarted = false;

private:
    void ResetSkin();
    void DrawSkin(QPainter& g, int W, int H);
    void FadeStep();
    void ResizeStepByPointer();
    void EndDrag();
    // Without a compositor the window is shaped by its skin instead.
    void UpdateShape();
    // The widget whose repaint paints the whole window: the content layer
    // where there is one, since marking only the window below an opaque
    // child (the live picture) leaves the layer above that child unpainted
    // until the child itself repaints, so a picture that stops would freeze
    // the whole content.
    QWidget* PaintSurface();

    QTimer m_fadeTimer;
    // A border drag that the window system does not do itself follows the
    // pointer on this timer.
    QTimer m_resizeTimer;
    // Where the window system cannot move the window (a child, or no window
    // manager), it follows the pointer from our own handlers.
    bool m_bMoving = false;
    QPoint m_ptMoveGrab;
    QWidget* m_pContentLayer = nullptr; // a child of the window, gone with it
};
