// The "Attention" messages of the main window. One box at a time, modal to
// the window only and answered without a loop of its own, so the picture,
// the clock and the cameras go on while it is open. What comes while it is
// open joins its text: nothing is lost and no box stacks on another.
#pragma once

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

class AttentionBox {
public:
    explicit AttentionBox(QWidget* owner) : m_owner(owner) {}
    ~AttentionBox();
    AttentionBox(const AttentionBox&) = delete;
    AttentionBox& operator=(const AttentionBox&) = delete;

    void Tell(const QString& text);
    bool IsOpen() const { return !m_box.isNull(); }
    // The text of the open box; empty when none is open.
    QString Text() const;

private:
    QWidget* m_owner;
    QPointer<QMessageBox> m_box;
};
