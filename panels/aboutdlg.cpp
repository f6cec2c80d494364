/*
 * Draws and drives the about panel. DrawContent paints the tagline, the version, the product
 * address and a large "Ok", and stores the address's measured box in m_rcLink, which the mouse
 * handlers then test against. Moving over the Ok area switches m_bOkHover and repaints only the Ok
 * strip, so the hover gradient appears or clears. A press there hides the panel, and a press
 * inside the link box opens the address. m_bShown is set by an explicit show and cleared by
 * ClosePanel.
 */
#include "aboutdlg.h"

#include "draw.h"
#include "kinovo_version.h"
#include "panels_log.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QShowEvent>
#include <QUrl>

namespace {

constexpr std::uint32_t kGrey = 0xFF787878;
constexpr std::uint32_t kBlue = 0xFF3B83BD;
// Spans x 7..407 and y 242..304, which covers both the hover gradient and the Ok area, so
// repainting only this strip shows or clears the hover.
const QRect kOkRepaint(7, 242, 401, 63);
// The address is drawn into this box, and LinkRect falls back to it until a drawing has measured
// the text.
const QRectF kLinkSpace(15, 220, 385, 20);

QString Tagline()
{
    return QStringLiteral("Webcam video recording and photo");
}
QString VersionLine()
{
    return QStringLiteral("version ") + QLatin1String(kKinovoVersion);
}

} // namespace

// The comparisons are strict, so a box with left 15 and width 100 accepts x 16..114 only. A
// never-measured, zero-sized box accepts no point.
bool InLinkBox(const QRectF& link, int x, int y)
{
    return x > link.left() && x < link.left() + link.width() && y > link.top() && y < link.top() + link.height();
}

CAboutDlg::CAboutDlg(QWidget* parent) : CPNGDialog(parent, parent ? Kind::Child : Kind::TopLevel) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::ClosePanel()
{
    hide();
    m_bShown = false;
}

void CAboutDlg::showEvent(QShowEvent* e)
{
    CPNGDialog::showEvent(e);
    // A spontaneous show comes from the window system. Only an explicit show raises the panel and
    // marks it shown.
    if (e->spontaneous()) return;
    RaiseInParent();
    m_bShown = true;
}

void CAboutDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    if (InOkArea(point.x(), point.y())) {
        // The strip is repainted only when the hover state flips, not on every move inside the
        // area.
        if (!m_bOkHover) {
            m_bOkHover = true;
            UpdateContent(kOkRepaint);
        }
        setCursor(Qt::PointingHandCursor);
    } else if (m_bOkHover) {
        m_bOkHover = false;
        UpdateContent(kOkRepaint);
    }
    // m_rcLink stays empty until DrawContent has run once, so before then no point counts as on
    // the link.
    if (InLinkBox(m_rcLink, point.x(), point.y())) setCursor(Qt::PointingHandCursor);
    CPNGDialog::mouseMoveEvent(e);
}

void CAboutDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    if (InOkArea(point.x(), point.y())) ClosePanel();
    if (InLinkBox(m_rcLink, point.x(), point.y())) OpenLink();
    CPNGDialog::mousePressEvent(e);
}

void CAboutDlg::OpenLink()
{
    // A page that cannot be opened is not shown to the user, only logged.
    if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProductUrl))))
        qCWarning(lcPanels) << "about panel: QDesktopServices::openUrl of" << kProductUrl
                            << "failed (no browser or URL handler)";
}

QString CAboutDlg::Description()
{
    return Tagline() + QStringLiteral(", ") + VersionLine();
}

QRectF CAboutDlg::LinkRect() const
{
    return m_rcLink.isEmpty() ? kLinkSpace : m_rcLink;
}

void CAboutDlg::DrawContent(Graphics* g)
{
    SetSmoothingMode(g, SmoothingMode::HighQuality);
    const QString arial = QStringLiteral("Arial");
    const QFont regular = MakeFont(arial, 12);
    const QFont link = MakeFont(arial, 10, FontUnderline);
    const QFont large = MakeFont(arial, 24);

    DrawString(g, Tagline(), regular, QRectF(115, 80, 290, 20), StringAlignment::Near, Argb(kGrey));
    DrawString(g, VersionLine(), regular, QRectF(20, 110, 365, 20), StringAlignment::Far, Argb(kBlue));
    const QString url = QString::fromLatin1(kProductUrl);
    DrawString(g, url, link, kLinkSpace, StringAlignment::Near, Argb(kBlue));
    // The box is measured after drawing, so the hit test follows the text's real width rather than
    // the whole 385-pixel space.
    m_rcLink = MeasureString(url, link, kLinkSpace);
    if (m_bOkHover)
        FillRectangle(g, VerticalGradient(QRectF(7, 242, 400, 40), 0xF0FAFAFA, 0x00FFFFFF), QRectF(7, 242, 400, 38));
    DrawString(g, QStringLiteral("Ok"), large, QRectF(7, 255, 400, 70), StringAlignment::Center, Argb(kBlue));
}
