/*
 * Gives screen readers a view of widgets that draw their own buttons, list items and rows, by
 * installing a factory with Qt's accessibility layer. DrawnWidget shows each drawn part as an
 * accessible child that comes before the widget's real child widgets. The part's DrawnPart
 * interface is made on first request and registered in Qt's cache, and its id is kept so it is
 * deleted along with its owner. A DrawnPart stores nothing but its owner and index, and reads
 * text, role, rectangle, state, press action and slider value from the owner on each call. The
 * subclasses map part indices onto the main window's buttons, a list's items, the settings rows
 * plus a reset button, and the about panel's link and Ok.
 */
#include "accessibility.h"

#include "kinovodlg.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>

#include <array>
#include <map>
#include <optional>

namespace {

// A slider's reading: the value in its range.
struct SliderRange {
    // Copied from the device's property on each query, never cached.
    std::int32_t value = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t step = 0;
};

// A widget whose drawn parts come first among its accessible children,
// before its child widgets. The parts' interfaces live in Qt's cache and
// go with this one.
class DrawnWidget : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    ~DrawnWidget() override
    {
        // Unregistering an id deletes the DrawnPart behind it, so no part outlives the widget it
        // reads from.
        for (const auto& [index, id] : m_parts) QAccessible::deleteAccessibleInterface(id);
    }

    // Lets DrawnPart reach the widget, for mapping rectangles and checking visibility.
    QWidget* Widget() const { return widget(); }
    // Parts take indices 0 to PartCount() - 1; the count may change between calls, as list items
    // do.
    virtual int PartCount() const = 0;
    virtual QString PartText(int part, QAccessible::Text t) const = 0;
    virtual QAccessible::Role PartRole(int part) const = 0;
    // In the widget's coordinates.
    virtual QRect PartRect(int part) const = 0;
    virtual QAccessible::State PartState(int part) const = 0;
    // Whether the part can be pressed, and pressing it as a click does.
    virtual bool Pressable(int) const { return false; }
    virtual void Press(int) {}
    // Sliders only.
    virtual std::optional<SliderRange> Range(int) const { return std::nullopt; }
    virtual void SetValue(int, std::int32_t) {}

    // With 8 parts and 2 child widgets, indices 0 to 7 are parts and 8 and 9 are the widgets.
    int childCount() const override { return PartCount() + QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    // Maps a part index to the id of its registered interface; mutable because child(), a const
    // call, creates the parts.
    mutable std::map<int, QAccessible::Id> m_parts;
};

// One drawn part; everything is read from its owner when asked.
class DrawnPart : public QAccessibleInterface, public QAccessibleActionInterface, public QAccessibleValueInterface {
public:
    DrawnPart(DrawnWidget* owner, int index) : m_owner(owner), m_index(index) {}

    int Index() const { return m_index; }
    const DrawnWidget* Owner() const { return m_owner; }

    // A part turns invalid once its owner is or its index reaches past a count that has shrunk, as
    // when a list loses items.
    bool isValid() const override { return m_owner->isValid() && m_index < m_owner->PartCount(); }
    // No QObject stands behind a part: it exists only as drawing.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_owner; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return isValid() ? m_owner->PartText(m_index, t) : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect r = m_owner->PartRect(m_index);
        // PartRect is in widget coordinates, while the interface reports screen coordinates, so
        // the top left is mapped and the size kept.
        return {m_owner->Widget()->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return isValid() ? m_owner->PartRole(m_index) : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s = m_owner->PartState(m_index);
        // A part of a hidden widget is reported invisible, whatever its own state says.
        if (!m_owner->Widget()->isVisible()) s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The action interface is always offered; actionNames then lists nothing for a part that
        // cannot be pressed.
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        // The value interface is offered only for parts whose owner returns a Range, which here
        // means the settings sliders.
        if (t == QAccessible::ValueInterface && isValid() && m_owner->Range(m_index))
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        return isValid() && m_owner->Pressable(m_index) ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        // Checked again at the moment of pressing, since the part may have changed since its
        // actions were listed.
        if (name == pressAction() && isValid() && m_owner->Pressable(m_index)) m_owner->Press(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QVariant currentValue() const override { return Read(&SliderRange::value); }
    QVariant maximumValue() const override { return Read(&SliderRange::max); }
    QVariant minimumValue() const override { return Read(&SliderRange::min); }
    QVariant minimumStepSize() const override { return Read(&SliderRange::step); }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const int v = value.toInt(&ok);
        // A value that does not convert to an int is ignored.
        if (ok && isValid()) m_owner->SetValue(m_index, v);
    }

private:
    // The member pointer picks which field of the owner's current range comes back; an empty
    // QVariant without a range.
    QVariant Read(std::int32_t SliderRange::*field) const
    {
        if (!isValid()) return {};
        const std::optional<SliderRange> range = m_owner->Range(m_index);
        return range ? QVariant((*range).*field) : QVariant();
    }

    DrawnWidget* m_owner; // deletes this part before it goes
    int m_index;
};

QAccessibleInterface* DrawnWidget::child(int index) const
{
    const int parts = PartCount();
    if (index < 0) return nullptr;
    // Indices past the parts go to the base class with the part count taken off: index 9 with 8
    // parts is child widget 1.
    if (index >= parts) return QAccessibleWidget::child(index - parts);
    // The cached part is reused while Qt still holds its id; otherwise a new one is made and its
    // id replaces the old entry.
    if (const auto it = m_parts.find(index); it != m_parts.end())
        if (QAccessibleInterface* part = QAccessible::accessibleInterface(it->second)) return part;
    // The part keeps a non-const owner because Press and SetValue change it, while child() itself
    // is const.
    auto* part = new DrawnPart(const_cast<DrawnWidget*>(this), index);
    m_parts[index] = QAccessible::registerAccessibleInterface(part);
    return part;
}

int DrawnWidget::indexOfChild(const QAccessibleInterface* child) const
{
    // A part counts here only when it belongs to this widget and is still valid; its index is then
    // its part index.
    if (const auto* part = dynamic_cast<const DrawnPart*>(child))
        return part->Owner() == this && part->isValid() ? part->Index() : -1;
    const int index = QAccessibleWidget::indexOfChild(child);
    // Child widgets shift past the parts, the reverse of child().
    return index < 0 ? -1 : index + PartCount();
}

QAccessibleInterface* DrawnWidget::childAt(int x, int y) const
{
    // x and y are in screen coordinates, as rect() returns them; parts come first, so a visible
    // part wins over a child widget beneath it.
    for (int i = 0, n = childCount(); i < n; ++i) {
        QAccessibleInterface* c = child(i);
        if (c && !c->state().invisible && c->rect().contains(x, y)) return c;
    }
    return nullptr;
}

// Sends a left click at `p` as the pointer would, after a move: buttons
// hidden after idle time take a click only once the pointer has moved.
void Click(QWidget* w, QPoint p)
{
    // A move one pixel to the right, then onto `p`, so the widget sees the pointer move before the
    // press.
    for (const QPoint at : {p + QPoint(1, 0), p}) {
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    const QPointF global = w->mapToGlobal(p);
    QMouseEvent press(QEvent::MouseButtonPress, p, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The main window's picture buttons in reading order, top left first.
constexpr std::array<ButtonId, ButtonCount> kButtonOrder{Settings, Close,      About, Camera,
                                                         Mode,     Microphone, Photo, Record};

// The main window's buttons as parts: part i is kButtonOrder[i], so part 0 is Settings and part 7
// is Record.
class MainWindowAccessible : public DrawnWidget {
public:
    explicit MainWindowAccessible(CKinovoDlg* w) : DrawnWidget(w, QAccessible::Window) {}

    int PartCount() const override { return static_cast<int>(kButtonOrder.size()); }
    QString PartText(int part, QAccessible::Text t) const override
    {
        if (t != QAccessible::Name) return {};
        switch (Id(part)) {
        case About: return QStringLiteral("About Kinovo");
        case Close: return QStringLiteral("Close");
        case Settings: return QStringLiteral("Image settings");
        case Photo: return QStringLiteral("Photo");
        case Camera: return QStringLiteral("Camera");
        case Microphone: return QStringLiteral("Microphone");
        case Mode: return QStringLiteral("Capture mode");
        case Record:
            // The name follows the capture state, so a screen reader announces what pressing does
            // now.
            return Window().CaptureStateValue() == Recording ? QStringLiteral("Stop recording")
                                                             : QStringLiteral("Record");
        // ButtonCount is no button and gets no name.
        case ButtonCount: break;
        }
        return {};
    }
    QAccessible::Role PartRole(int) const override { return QAccessible::Button; }
    // The button's rectangle as the window draws it.
    QRect PartRect(int part) const override { return Window().Button(Id(part)).rc; }
    QAccessible::State PartState(int part) const override
    {
        const ButtonId id = Id(part);
        QAccessible::State s;
        s.invisible = !Shown(id);
        s.disabled = !Usable(id);
        // Camera, Microphone and Mode open lists, and `expanded` follows whether that list is
        // shown.
        if (const CBottomMenu* list = ListOf(id)) {
            s.hasPopup = s.expandable = true;
            s.expanded = list->Shown();
        }
        // These two open panels, not lists.
        if (id == About || id == Settings) s.hasPopup = true;
        return s;
    }
    // A hidden or disabled button offers no press.
    bool Pressable(int part) const override { return Shown(Id(part)) && Usable(Id(part)); }
    void Press(int part) override
    {
        CKinovoDlg* w = &Window();
        switch (const ButtonId id = Id(part)) {
        // Photo and Record call the window's actions directly instead of sending a click.
        case Photo: w->TakePhoto(); break;
        case Record: w->ToggleRecording(); break;
        // The window may go: after the screen reader's call has returned.
        case Close: QTimer::singleShot(0, w, [w] { w->OnCancel(); }); break;
        // The remaining buttons get a synthetic click at their centre, which the window handles
        // like a mouse press.
        default: Click(w, w->Button(id).rc.center()); break;
        }
    }

private:
    CKinovoDlg& Window() const { return *static_cast<CKinovoDlg*>(widget()); }
    // at() throws std::out_of_range for a part outside 0 to 7.
    static ButtonId Id(int part) { return kButtonOrder.at(static_cast<std::size_t>(part)); }
    const CBottomMenu* ListOf(ButtonId id) const
    {
        if (id == Camera) return &Window().CameraList();
        if (id == Microphone) return &Window().MicList();
        if (id == Mode) return &Window().ModeList();
        return nullptr;
    }
    // As the window draws its buttons (auto-hidden ones count as shown:
    // they come back at the first move or press).
    bool Shown(ButtonId id) const
    {
        const CKinovoDlg& w = Window();
        const SkinButton& b = w.Button(id);
        if (b.state == ButtonState::Hidden) return false;
        // A negative capture state hides Settings, Camera, Mode and Microphone, and makes Photo
        // and Record unusable.
        const int capture = w.CaptureStateValue();
        switch (id) {
        case Settings: return capture >= 0;
        case Camera:
        case Mode: return capture >= 0 && capture != Recording;
        case Microphone: {
            if (capture < 0) return false;
            // While recording it shows only to point out a silent microphone.
            return capture != Recording || w.SilentMicShown();
        }
        default: return true;
        }
    }
    bool Usable(ButtonId id) const
    {
        const CKinovoDlg& w = Window();
        if (id == Photo || id == Record) return w.CaptureStateValue() >= 0;
        // A button in the NoMicrophone state is shown but unusable.
        if (id == Microphone) return w.Button(id).state != ButtonState::NoMicrophone;
        return true;
    }
};

// A bottom list's items as parts, read from the CBottomMenu on each call.
class ListAccessible : public DrawnWidget {
public:
    explicit ListAccessible(CBottomMenu* list) : DrawnWidget(list, QAccessible::List) {}

    QString text(QAccessible::Text t) const override
    {
        // Named after the button that opens it.
        if (t == QAccessible::Name)
            if (const auto* w = dynamic_cast<const CKinovoDlg*>(widget()->parentWidget())) {
                // The list's name comes from comparing it with the parent window's three lists.
                if (&w->CameraList() == widget()) return QStringLiteral("Camera");
                if (&w->MicList() == widget()) return QStringLiteral("Microphone");
                if (&w->ModeList() == widget()) return QStringLiteral("Capture mode");
            }
        return DrawnWidget::text(t);
    }
    // Tracks the list's current item count, so parts past it turn invalid.
    int PartCount() const override { return List().ItemCount(); }
    QString PartText(int part, QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? List().ItemText(part) : QString();
    }
    QAccessible::Role PartRole(int) const override { return QAccessible::ListItem; }
    QRect PartRect(int part) const override { return List().ItemRect(part); }
    QAccessible::State PartState(int part) const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = part == List().Selected();
        // hotTracked marks the item under the pointer.
        s.hotTracked = part == List().m_nHover;
        return s;
    }
    bool Pressable(int) const override { return true; }
    // Pressing an item chooses it, as picking it in the list does.
    void Press(int part) override { List().Choose(part); }

private:
    CBottomMenu& List() const { return *static_cast<CBottomMenu*>(widget()); }
};

class SettingsAccessible : public DrawnWidget {
public:
    explicit SettingsAccessible(CMenuDlg* panel) : DrawnWidget(panel, QAccessible::Pane) {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Image settings") : DrawnWidget::text(t);
    }
    // The rows are built as the panel opens; the reset button is the last part.
    int PartCount() const override { return Panel().m_nRows + 1; }
    QString PartText(int part, QAccessible::Text t) const override
    {
        // With 3 rows, parts 0 to 2 are sliders and part 3 is Reset.
        if (IsReset(part)) return t == QAccessible::Name ? QStringLiteral("Reset") : QString();
        if (t == QAccessible::Name) return SettingCaption(Panel().RowKind(part));
        if (t == QAccessible::Value)
            if (const auto range = Range(part)) return QString::number(range->value);
        return {};
    }
    QAccessible::Role PartRole(int part) const override
    {
        return IsReset(part) ? QAccessible::Button : QAccessible::Slider;
    }
    QRect PartRect(int part) const override { return Panel().RowRect(part); }
    QAccessible::State PartState(int part) const override
    {
        QAccessible::State s;
        s.hotTracked = part == Panel().m_nHover;
        // Every part is disabled while the panel has no device.
        s.disabled = Panel().Device() == nullptr;
        return s;
    }
    bool Pressable(int part) const override { return IsReset(part) && Panel().Device(); }
    // Reached only for the reset part, since Pressable allows no other.
    void Press(int) override { Panel().ResetControls(); }
    std::optional<SliderRange> Range(int part) const override
    {
        const kinovo::VideoDevice* device = Panel().Device();
        if (IsReset(part) || !device) return std::nullopt;
        // Row kind to control to property slot, read live from the device, so a change made
        // elsewhere shows at the next query.
        const kinovo::ImageProperty& p = device->property(kinovo::SlotOfControl(ControlOfKind(Panel().RowKind(part))));
        return SliderRange{p.value, p.min, p.max, p.step};
    }
    // Changed through the panel, as dragging the row's slider does.
    void SetValue(int part, std::int32_t value) override { Panel().SetRowValue(part, value); }

private:
    CMenuDlg& Panel() const { return *static_cast<CMenuDlg*>(widget()); }
    // The reset button takes the index just past the last row.
    bool IsReset(int part) const { return part == Panel().m_nRows; }
};

class AboutAccessible : public DrawnWidget {
public:
    explicit AboutAccessible(CAboutDlg* panel) : DrawnWidget(panel, QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return QStringLiteral("About Kinovo");
        if (t == QAccessible::Description) return CAboutDlg::Description();
        return DrawnWidget::text(t);
    }
    // The link, then "Ok".
    int PartCount() const override { return 2; }
    QString PartText(int part, QAccessible::Text t) const override
    {
        // The link reports its address both as its name and as its value.
        if (part == 0) return t == QAccessible::Name || t == QAccessible::Value ? Url() : QString();
        return t == QAccessible::Name ? QStringLiteral("Ok") : QString();
    }
    QAccessible::Role PartRole(int part) const override { return part == 0 ? QAccessible::Link : QAccessible::Button; }
    // The link's rectangle is rounded outward to whole pixels; Ok uses the fixed kOkArea.
    QRect PartRect(int part) const override { return part == 0 ? Panel().LinkRect().toAlignedRect() : kOkArea; }
    QAccessible::State PartState(int part) const override
    {
        QAccessible::State s;
        s.linked = part == 0;
        return s;
    }
    bool Pressable(int) const override { return true; }
    // Part 0 opens the link; any other part closes the panel.
    void Press(int part) override
    {
        if (part == 0)
            Panel().OpenLink();
        else
            Panel().ClosePanel();
    }

private:
    CAboutDlg& Panel() const { return *static_cast<CAboutDlg*>(widget()); }
    static QString Url() { return QString::fromLatin1(kProductUrl); }
};

} // namespace

// The first type that matches decides; any other object gets nothing here, leaving it to Qt's
// other interfaces.
QAccessibleInterface* KinovoAccessibleFactory(const QString&, QObject* object)
{
    // The classes have no meta-objects of their own, so their names are not
    // asked for: the object's type decides.
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* w = dynamic_cast<CKinovoDlg*>(object)) return new MainWindowAccessible(w);
    if (auto* list = dynamic_cast<CBottomMenu*>(object)) return new ListAccessible(list);
    if (auto* panel = dynamic_cast<CMenuDlg*>(object)) return new SettingsAccessible(panel);
    if (auto* panel = dynamic_cast<CAboutDlg*>(object)) return new AboutAccessible(panel);
    return nullptr;
}

void InstallKinovoAccessibility()
{
    // Called from the application's constructor, before any window is shown.
    QAccessible::installFactory(KinovoAccessibleFactory);
}
