// The "Attention" box: one at a time, news joined to the open one, and a
// new box once it is answered.
#include "attention.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

int VisibleBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++n;
    return n;
}

TEST(AttentionBox, JoinsNewsToTheOpenBoxAndOpensAfreshOnceAnswered)
{
    QWidget owner;
    owner.show();
    AttentionBox attention(&owner);

    attention.Tell(QStringLiteral("Not enough free space."));
    ASSERT_TRUE(attention.IsOpen());
    attention.Tell(QStringLiteral("The microphone recorded only silence."));
    // The same news from a second path is told once.
    attention.Tell(QStringLiteral("Not enough free space."));
    attention.Tell(QStringLiteral("The microphone recorded only silence."));
    attention.Tell({});
    EXPECT_EQ(VisibleBoxes(), 1);
    EXPECT_EQ(attention.Text(), QStringLiteral("Not enough free space.\n\nThe microphone recorded only silence."));

    // A paragraph that only contains earlier news is news of its own.
    attention.Tell(QStringLiteral("free space"));
    EXPECT_TRUE(attention.Text().endsWith(QStringLiteral("\n\nfree space")));

    auto* box = owner.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->button(QMessageBox::Ok)->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(attention.IsOpen());
    EXPECT_EQ(VisibleBoxes(), 0);

    attention.Tell(QStringLiteral("The camera stopped giving a picture."));
    EXPECT_EQ(VisibleBoxes(), 1);
    EXPECT_EQ(attention.Text(), QStringLiteral("The camera stopped giving a picture."));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
