// The about panel: the program's description, its version, a link to the
// product's web page and a large "Ok" that hides it again.
#pragma once

#include "pngdialog.h"

#include <QRect>
#include <QRectF>
#include <QString>

// The product's web page: the link's text and the address it opens.
inline constexpr char kProductUrl[] = "https://kinovo.app/";

// The "Ok" area, bounds included.
constexpr bool InOkArea(int x, int y) { return 9 <= x && x <= 407 && 246 <= y && y <= 304; }
inline constexpr QRect kOkArea{QPoint(9, 246), QPoint(407, 304)};
// Whether (x, y) lies strictly inside the link's measured box.
bool InLinkBox(const QRectF& link, int x, int y);

class CAboutDlg : public CPNGDialog {
public:
    // A child of `parent`; a window of its own without one.
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Hides the panel and brings the owner back to the top. The panel fades
    // in only at its first opening.
    void ClosePanel();
    bool Shown() const { return m_bShown; }

    void OnOK() override { ClosePanel(); }
    void OnCancel() override { ClosePanel(); }
    void OnClose() override { ClosePanel(); }
    void DrawContent(Graphics* g) override;

    // What a click on the link does: the web page opens in the browser.
    void OpenLink();
    // For screen readers: the panel's text, and the link's box in panel
    // pixels (the box meant for it before the first drawing).
    static QString Description();
    QRectF LinkRect() const;

    // What the owner reads and sets.
    using CPNGDialog::m_bMovable;
    using CPNGDialog::m_bResizable;
    bool m_bShown = false;

protected:
    void showEvent(QShowEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

    bool m_bOkHover = false;
    QRectF m_rcLink; // as measured at the last drawing
};
