// The pop-up list from which the user picks a camera, a microphone or a
// capture mode. It never sends anything: a click on an item leaves the
// item's index in m_nSelected and hides the panel; the owner picks the
// choice up once the panel is closed.
#pragma once

#include "pngdialog.h"

#include <QString>

#include <functional>
#include <vector>

// List geometry in client pixels (the panel is kListPanelWidth wide when open).
inline constexpr int kListPanelWidth = 280;
inline constexpr int kListRowHeight = 40;
inline constexpr int kListTop = 6;
// Height of an open list of `count` items: an empty list is as high as a
// one-item list.
constexpr int ListPanelHeight(int count) { return count > 0 ? count * kListRowHeight + 36 : 76; }
// The row under (x, y) of a W-wide list of `count` items: 0..count-1 an
// item, count the strip below the last item, -1 none.
int ListRowAt(int x, int y, int W, int count);

class CBottomMenu : public CPNGDialog {
public:
    // A pop-up of `parent`; a window of its own without one.
    explicit CBottomMenu(QWidget* parent = nullptr);
    ~CBottomMenu() override;

    // Appends a copy of `icon` (none stays none) and the text.
    void AddItem(const QImage* icon, QString text);
    void ClearItems();
    // Hides the panel for reuse; the next opening fades in again.
    void ClosePanel();
    int Selected() const { return m_nSelected; }
    // Marks the item chosen (-1 none) without telling anyone.
    void Select(int index) { m_nSelected = index; }
    bool Shown() const { return m_bShown; }
    // What runs once the user has picked an item (its index) and the panel
    // has closed.
    void OnChosen(std::function<void(int)> chosen) { m_chosen = std::move(chosen); }
    // What a click on item `index` does: a new choice closes the panel and
    // is told; the item already chosen changes nothing.
    void Choose(int index);

    // The items as drawn, for screen readers: texts and rows in panel pixels.
    int ItemCount() const { return static_cast<int>(m_texts.size()); }
    const QString& ItemText(int index) const { return m_texts.at(static_cast<std::size_t>(index)); }
    QRect ItemRect(int index) const { return {10, kListTop + kListRowHeight * index, width() - 24, kListRowHeight}; }

    void OnOK() override { ClosePanel(); }
    void OnCancel() override { ClosePanel(); }
    void OnClose() override { ClosePanel(); }
    void DrawContent(Graphics* g) override;

    // What the owner reads and sets.
    using CPNGDialog::m_bFadeStarted;
    using CPNGDialog::m_bMovable;
    using CPNGDialog::m_bResizable;
    using CPNGDialog::m_nAlpha;
    int m_nHover = -1;
    int m_nSelected = -1;
    int m_nCount = 0;
    bool m_bShown = false;

protected:
    void showEvent(QShowEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

    std::vector<Image> m_icons;
    std::vector<QString> m_texts;
    bool m_bHasIcons = false;
    std::function<void(int)> m_chosen;
};
