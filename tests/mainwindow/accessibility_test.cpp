// What a screen reader learns of the drawn window and panels, read through
// QAccessible as an assistive technology does. Run twice under the virtual
// camera: with no camera (NoCamera*) and with one (the rest).
#include "accessibility.h"
#include "kinovodlg.h"

#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Spins the event loop until `done` holds or `ms` runs out, and returns whether it held; the
// window's state and drawn rectangles only change while events are processed.
bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

// queryAccessibleInterface takes a non-const object, hence the cast; the test only reads and
// presses through the interface it returns.
QAccessibleInterface* Of(const QWidget& w)
{
    return QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&w));
}

// The first child named `name`, invisible ones included.
QAccessibleInterface* Named(QAccessibleInterface* parent, const QString& name)
{
    // Searches direct children only, in index order, skipping null children; a name that is not
    // there gives nullptr, which callers assert against.
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface* c = parent->child(i); c && c->text(QAccessible::Name) == name) return c;
    return nullptr;
}

// An ASSERT here returns only from this helper, so a failed check is reported and the press is
// skipped while the calling test goes on. The name is printed because the action list is what
// tells a greyed or hidden button apart.
void Press(QAccessibleInterface* c)
{
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->actionInterface(), nullptr);
    ASSERT_TRUE(c->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << c->text(QAccessible::Name).toStdString();
    c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// How a reader should see one button: `shown` means not flagged invisible, `usable` means not
// flagged disabled.
struct ButtonSeen {
    const char* name;
    bool shown;
    bool usable;
};

// Each named button must be a Button whose parent is the window and which the window lists as its
// own child. It offers a press only when both shown and usable. When shown, its rectangle must be
// non-empty, inside the window, and the window's hit test at its centre must return the same
// interface.
void ExpectButtons(QAccessibleInterface* window, std::initializer_list<ButtonSeen> cases)
{
    for (const ButtonSeen& b : cases) {
        SCOPED_TRACE(b.name);
        QAccessibleInterface* c = Named(window, QString::fromLatin1(b.name));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->role(), QAccessible::Button);
        EXPECT_EQ(c->parent(), window);
        // indexOfChild gives -1 for a stranger; mapping that to nullptr makes the check fail
        // instead of asking for child(-1).
        EXPECT_EQ(window->indexOfChild(c) >= 0 ? window->child(window->indexOfChild(c)) : nullptr, c);
        EXPECT_EQ(!c->state().invisible, b.shown);
        EXPECT_EQ(!c->state().disabled, b.usable);
        // A greyed or hidden button offers nothing to press.
        EXPECT_EQ(c->actionInterface()->actionNames().isEmpty(), !(b.shown && b.usable));
        if (b.shown) {
            // Where the button is drawn: a reader's pointer there finds it.
            ASSERT_FALSE(c->rect().isEmpty());
            EXPECT_TRUE(window->rect().contains(c->rect()));
            EXPECT_EQ(window->childAt(c->rect().center().x(), c->rect().center().y()), c);
        }
    }
}

// The first visible child with `role`; hidden panels stay among the children, so visibility is
// what tells whether one is open.
QAccessibleInterface* ShownDialog(QAccessibleInterface* window, QAccessible::Role role)
{
    for (int i = 0; i < window->childCount(); ++i)
        if (QAccessibleInterface* c = window->child(i); c && c->role() == role && !c->state().invisible) return c;
    return nullptr;
}

TEST(AccessiblePanels, ListItemsAreNamedSelectedAndChosenByPress)
{
    CBottomMenu list;
    for (const char* text : {"Kinovo Test Webcam", "USB Camera", "Laptop Camera"})
        list.AddItem(nullptr, QString::fromLatin1(text));
    // Set directly, so that item 1 starts selected without a press.
    list.m_nSelected = 1;
    int told = -1;
    list.OnChosen([&told](int i) { told = i; });
    list.show();

    QAccessibleInterface* iface = Of(list);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::List);
    ASSERT_GE(iface->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = iface->child(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), list.ItemText(i));
        EXPECT_EQ(item->state().selected, i == 1);
        // The hit test at the item's centre must find the item itself, the way a reader's pointer
        // would.
        EXPECT_EQ(iface->childAt(item->rect().center().x(), item->rect().center().y()), item);
    }

    // Choosing an item must call back with its index, close the list and move the selection off
    // item 1.
    Press(iface->child(2));
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(list.isVisible());
    EXPECT_TRUE(iface->child(2)->state().selected);
    EXPECT_FALSE(iface->child(1)->state().selected);
}

// The about panel exposes its product link as a Link whose rectangle lies within the panel's
// screen rectangle, and an Ok button that closes it.
TEST(AccessiblePanels, AboutPanelHasItsLinkAndOk)
{
    CAboutDlg about;
    // The size its owner gives it.
    about.resize(420, 320);
    about.show();
    QAccessibleInterface* iface = Of(about);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("About Kinovo"));
    EXPECT_TRUE(iface->text(QAccessible::Description).contains(QStringLiteral("version")));
    QAccessibleInterface* link = Named(iface, QString::fromLatin1(kProductUrl));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    // Compares against ScreenRect rather than rect(), since accessible rectangles are on the
    // screen.
    EXPECT_TRUE(about.ScreenRect().contains(link->rect()));
    QAccessibleInterface* ok = Named(iface, QStringLiteral("Ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->role(), QAccessible::Button);
    Press(ok);
    EXPECT_FALSE(about.isVisible());
    // The Ok interface remains valid after the panel closes and now reports itself invisible.
    EXPECT_TRUE(ok->state().invisible);
}

TEST(NoCameraWindow, ShowsOnlyAboutCloseAndGreyedPhotoAndRecord)
{
    CKinovoDlg window;
    window.show();
    ASSERT_EQ(window.CaptureStateValue(), NoCamera);
    // The rectangles are the drawn ones.
    ASSERT_TRUE(WaitFor([&] { return !window.Button(Photo).rc.isEmpty(); }));
    QAccessibleInterface* iface = Of(window);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    // Without a camera, Photo and Record are drawn but greyed, and the three list and settings
    // buttons are hidden.
    ExpectButtons(iface, {{"About Kinovo", true, true},
                          {"Close", true, true},
                          {"Photo", true, false},
                          {"Record", true, false},
                          {"Image settings", false, true},
                          {"Camera", false, true},
                          {"Capture mode", false, true}});

    // The logo's press opens the about panel, as a click does.
    ASSERT_EQ(ShownDialog(iface, QAccessible::Dialog), nullptr);
    // No dialog is shown before this press; one must be shown after it, and pressing its Ok must
    // leave none.
    Press(Named(iface, QStringLiteral("About Kinovo")));
    QAccessibleInterface* about = ShownDialog(iface, QAccessible::Dialog);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(QAccessible::Name), QStringLiteral("About Kinovo"));
    Press(Named(about, QStringLiteral("Ok")));
    EXPECT_EQ(ShownDialog(iface, QAccessible::Dialog), nullptr);
}

struct SliderSeen {
    const char* name;
    int value, min, max;
};

TEST(CameraWindow, ButtonsOpenTheirPanelsAndSlidersReadAndSetTheCamera)
{
    CKinovoDlg window;
    window.show();
    // Waits for the preview and for the mode and settings buttons to be drawn and shown, so the
    // button table below sees their final state.
    ASSERT_TRUE(WaitFor([&] {
        return window.CaptureStateValue() == Previewing && !window.Button(Mode).rc.isEmpty() &&
               window.Button(Settings).state != ButtonState::Hidden;
    }));
    QAccessibleInterface* iface = Of(window);
    ExpectButtons(iface, {{"About Kinovo", true, true},
                          {"Close", true, true},
                          {"Photo", true, true},
                          {"Record", true, true},
                          {"Image settings", true, true},
                          {"Capture mode", true, true},
                          // One camera: no list to choose from.
                          {"Camera", false, true}});

    QAccessibleInterface* modeButton = Named(iface, QStringLiteral("Capture mode"));
    // The mode button's expanded flag follows whether its list is open.
    EXPECT_FALSE(modeButton->state().expanded);
    Press(modeButton);
    ASSERT_TRUE(window.ModeList().isVisible());
    EXPECT_TRUE(modeButton->state().expanded);
    QAccessibleInterface* modes = Of(window.ModeList());
    EXPECT_EQ(modes->text(QAccessible::Name), QStringLiteral("Capture mode"));
    // One list item per mode, and only the current mode selected.
    ASSERT_EQ(static_cast<std::size_t>(modes->childCount()), window.Modes().size());
    for (int i = 0; i < modes->childCount(); ++i) {
        EXPECT_EQ(modes->child(i)->text(QAccessible::Name), ModeEntryText(window.Modes()[static_cast<std::size_t>(i)]));
        EXPECT_EQ(modes->child(i)->state().selected, i == window.CurrentMode());
    }

    // Opening the settings closes the list, as a click does.
    Press(Named(iface, QStringLiteral("Image settings")));
    EXPECT_FALSE(window.ModeList().isVisible());
    QAccessibleInterface* settings = ShownDialog(iface, QAccessible::Pane);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->text(QAccessible::Name), QStringLiteral("Image settings"));
    // The profile's six controls and the reset button.
    EXPECT_EQ(settings->child(6)->text(QAccessible::Name), QStringLiteral("Reset"));
    EXPECT_EQ(settings->child(6)->role(), QAccessible::Button);
    EXPECT_EQ(settings->child(6)->valueInterface(), nullptr);
    // Current value, minimum and maximum as the camera reports them, read through the value
    // interface.
    for (const SliderSeen& s : {SliderSeen{"Brightness", 128, 0, 255}, SliderSeen{"Contrast", 128, 0, 255},
                                SliderSeen{"Gamma", 100, 72, 500}, SliderSeen{"White balance", 4000, 2000, 6500}}) {
        SCOPED_TRACE(s.name);
        QAccessibleInterface* slider = Named(settings, QString::fromLatin1(s.name));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->role(), QAccessible::Slider);
        QAccessibleValueInterface* value = slider->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toInt(), s.value);
        EXPECT_EQ(value->minimumValue().toInt(), s.min);
        EXPECT_EQ(value->maximumValue().toInt(), s.max);
    }

    // A value set by the reader reaches the camera, snapped to its step;
    // the reset brings the default back.
    QAccessibleValueInterface* balance = Named(settings, QStringLiteral("White balance"))->valueInterface();
    // Reading back gives 5120, not 5127, so the value went to the camera and came back snapped;
    // Reset then returns the 4000 listed above.
    balance->setCurrentValue(5127);
    EXPECT_EQ(balance->currentValue().toInt(), 5120);
    Press(Named(settings, QStringLiteral("Reset")));
    EXPECT_EQ(balance->currentValue().toInt(), 4000);

    // The record button says what it will do.
    Press(Named(iface, QStringLiteral("Record")));
    ASSERT_EQ(window.CaptureStateValue(), Recording);
    QAccessibleInterface* stop = Named(iface, QStringLiteral("Stop recording"));
    ASSERT_NE(stop, nullptr);
    // While recording, the lists' buttons are not drawn.
    EXPECT_TRUE(modeButton->state().invisible);
    Press(stop);
    // Pressing stop leaves the Recording state, and the button is found again under its "Record"
    // name.
    EXPECT_NE(window.CaptureStateValue(), Recording);
    EXPECT_NE(Named(iface, QStringLiteral("Record")), nullptr);
}

} // namespace

// HOME and XDG_CONFIG_HOME point into a temporary folder before QApplication is made, so
// recordings and settings stay out of the user's own. The folder is removed when main returns,
// after all tests; if it cannot be made, the run ends with 2 before any test.
int main(int argc, char** argv)
{
    // Recordings go to a home of the test's own.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QApplication app(argc, argv);
    // Called after the application exists and before any test queries an interface.
    InstallKinovoAccessibility();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
