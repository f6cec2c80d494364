#include "attention.h"

#include <QMessageBox>

namespace {
const QString kParagraph = QStringLiteral("\n\n");
}

AttentionBox::~AttentionBox()
{
    // The box is the owner's child and would go with it; one that outlives
    // this object must not call back.
    if (m_box) m_box->disconnect();
}

void AttentionBox::Tell(const QString& text)
{
    if (text.isEmpty()) return;
    if (m_box) {
        // The same news twice (a fault seen by two paths) is told once.
        const QString shown = m_box->text();
        if (shown == text || shown.startsWith(text + kParagraph) || shown.endsWith(kParagraph + text) ||
            shown.contains(kParagraph + text + kParagraph))
            return;
        m_box->setText(shown + kParagraph + text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Attention"), text, QMessageBox::Ok, m_owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    // Modal to the main window alone: the event loop goes on.
    box->open();
}

QString AttentionBox::Text() const { return m_box ? m_box->text() : QString(); }
