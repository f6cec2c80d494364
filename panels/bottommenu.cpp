/*
 * Lays out and drives the pop-up list. Icons and texts live in parallel vectors that AddItem
 * always grows together. Each explicit show sizes the panel to the item count, and mouse moves map
 * the pointer to a row through ListRowAt. A press on an item other than the selected one goes
 * through Choose: it stores the index, closes the panel through OnOK, then calls the OnChosen
 * callback. DrawContent highlights the selected row and the hovered row, then draws the selected
 * text bold blue, the hovered text regular blue and all other text with a halo.
 */
#include "bottommenu.h"

#include "draw.h"

#include <QMouseEvent>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr unsigned kSkinPng = 135;

constexpr std::uint32_t kHighlightFill = 0xFFE9E9E9;
constexpr std::uint32_t kHighlightEdge = 0xA08A91A3;
constexpr std::uint32_t kTextBlue = 0xFF3B83BD;

// The strip below the last item reacts only at its right end.
constexpr int kStripLeft = 213;

void DrawHighlight(Graphics* g, int row, int W)
{
    FillStrokeRoundRect(g, QBrush(Argb(kHighlightFill)), MakePen(kHighlightEdge),
                        QRectF(10, kListTop + kListRowHeight * row, W - 24, kListRowHeight));
}

// For 3 items, y is accepted up to 3*40+46 = 166. At y 166 the row works out to 4, which ListRowAt
// then rejects as past the strip.
bool OutsideRows(int x, int y, int count)
{
    return y < kListTop || y > count * kListRowHeight + 46 || x < 10 || x > 265;
}

} // namespace

// Worked for W 280 and 3 items: y 50 gives (50-6)/40 = row 1. y 140 gives 3, the strip, which is
// accepted only for x 213..269.
int ListRowAt(int x, int y, int W, int count)
{
    if (OutsideRows(x, y, count)) return -1;
    const int r = (y - kListTop) / kListRowHeight;
    if (r > count) return -1;
    if (r == count) return (kStripLeft <= x && x < W - 10) ? r : -1;
    return r;
}

CBottomMenu::CBottomMenu(QWidget* parent)
    : CPNGDialog(parent, parent ? Kind::Popup : Kind::TopLevel, kSkinPng, 50, 15, 15, 32, true)
{
}

CBottomMenu::~CBottomMenu() = default;

void CBottomMenu::AddItem(const QImage* icon, QString text)
{
    // The icon is copied, so the caller's image may go away after the call. A null icon is stored
    // as null, which keeps indexes aligned with m_texts.
    m_icons.push_back(icon ? std::make_unique<QImage>(icon->copy()) : nullptr);
    m_texts.push_back(std::move(text));
    m_nCount = static_cast<int>(m_texts.size());
}

void CBottomMenu::ClearItems()
{
    m_icons.clear();
    m_texts.clear();
    m_nCount = 0;
    // Old indexes would point at other items, or past the end, of the next list.
    m_nHover = -1;
    m_nSelected = -1;
    m_bHasIcons = false;
}

void CBottomMenu::ClosePanel()
{
    hide();
    // Zeroing the alpha and clearing the fade flag makes the next opening fade in from
    // transparent.
    m_nAlpha = 0;
    m_bFadeStarted = false;
    m_bShown = false;
    m_nHover = -1;
}

void CBottomMenu::showEvent(QShowEvent* e)
{
    // A fade still running from a short earlier opening may have raised
    // the alpha again since the panel closed.
    if (!e->spontaneous() && !m_bFadeStarted) m_nAlpha = 0;
    CPNGDialog::showEvent(e);
    if (e->spontaneous()) return;
    // If any item has an icon, every text moves to x 56 so the texts line up in one column.
    m_bHasIcons = std::any_of(m_icons.begin(), m_icons.end(), [](const Image& i) { return i != nullptr; });
    m_nCount = static_cast<int>(m_texts.size());
    // The height follows the count: 3 items give 3*40+36 = 156, and an empty list gives 76.
    resize(kListPanelWidth, ListPanelHeight(m_nCount));
    RaiseInParent();
    m_bShown = true;
    // Clearing the hover keeps a row that was hovered at the last close from reopening
    // highlighted.
    m_nHover = -1;
}

void CBottomMenu::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint point = e->position().toPoint();
    const int previous = m_nHover;
    m_nHover = ListRowAt(point.x(), point.y(), width(), m_nCount);
    if (m_nHover != -1) setCursor(Qt::PointingHandCursor);
    // Outside the rows the panel is repainted on every move.
    if (m_nHover != previous || OutsideRows(point.x(), point.y(), m_nCount)) UpdateContent();
    CPNGDialog::mouseMoveEvent(e);
}

void CBottomMenu::mousePressEvent(QMouseEvent* e)
{
    // The press acts on the row found by the last move. The strip (index m_nCount) and the item
    // already chosen are ignored.
    if (m_nHover >= 0 && m_nHover < m_nCount && m_nHover != m_nSelected) {
        setCursor(Qt::PointingHandCursor);
        Choose(m_nHover);
    }
    CPNGDialog::mousePressEvent(e);
}

void CBottomMenu::Choose(int index)
{
    if (index < 0 || index >= m_nCount || index == m_nSelected) return;
    m_nSelected = index;
    UpdateContent();
    // OnOK hides the panel before the callback runs, so the callback sees m_nSelected set and the
    // panel closed.
    OnOK();
    if (m_chosen) m_chosen(m_nSelected);
}

void CBottomMenu::DrawContent(Graphics* g)
{
    SetSmoothingMode(g, SmoothingMode::AntiAlias);
    const int W = g->device()->width();
    if (m_nSelected != -1) DrawHighlight(g, m_nSelected, W);
    // The hover highlight is drawn after the selection's, and only on a different row.
    if (m_nHover != -1 && m_nHover != m_nSelected) DrawHighlight(g, m_nHover, W);

    const QFont regular = MakeFont(QStringLiteral("Arial"), 12);
    const QFont bold = MakeFont(QStringLiteral("Arial"), 12, FontBold);
    const int x = m_bHasIcons ? 56 : 16;
    // Bounding by m_texts keeps a stale m_nCount from indexing past the vectors.
    const int count = std::min<int>(m_nCount, static_cast<int>(m_texts.size()));
    for (int i = 0; i < count; ++i) {
        // Text sits at 16+40i, inside the highlight box that starts at 6+40i. The icon is placed 6
        // pixels higher.
        const int y = 16 + kListRowHeight * i;
        if (const Image& icon = m_icons[static_cast<std::size_t>(i)]; icon && !icon->isNull())
            g->drawImage(16, y - 6, *icon);
        const QString& text = m_texts[static_cast<std::size_t>(i)];
        const bool selected = i == m_nSelected;
        const bool hovered = i == m_nHover && !selected;
        if (!selected && !hovered) {
            DrawHaloText(g, regular, text, QRectF(x, y, m_bHasIcons ? W - 60 : W - 30, 20));
            continue;
        }
        // Highlighted rows end their text earlier.
        const QRectF rc(x, y, m_bHasIcons ? W - 70 : W - 35, 20);
        DrawString(g, text, selected ? bold : regular, rc, StringAlignment::Near, Argb(kTextBlue));
    }
}
