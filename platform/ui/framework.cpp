/*
 * Implements CDialog and a few window helpers on Qt widgets. Each dialog gets a DialogWindow whose
 * event() turns Qt events into the dialog's On* handlers. Dialog timer ids are kept in m_timers
 * against Qt timer ids, and event() looks them up to call OnTimer. Destruction always runs through
 * the DialogWindow destructor, which calls WindowGone; this holds whether DestroyWindow deletes
 * the window or a parent widget deletes it. WindowGone then clears the timers, calls PostNcDestroy
 * and nulls m_hWnd.
 */
#include "framework.h"

#include "ui_log.h"
#include "x11.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

#include <utility>

namespace {

// Only the left, right and middle buttons and Shift and Control carry over, and Alt is dropped; a
// left drag with Shift gives MK_LBUTTON | MK_SHIFT.
unsigned KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    unsigned flags = 0;
    if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (mods & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

// Minimized wins when several states are set, and full screen counts as maximized.
unsigned SizeType(const QWidget* w)
{
    const Qt::WindowStates st = w->windowState();
    if (st & Qt::WindowMinimized) return SIZE_MINIMIZED;
    if (st & (Qt::WindowMaximized | Qt::WindowFullScreen)) return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

} // namespace

// The window of a CDialog: turns Qt's events into the dialog's handlers.
class DialogWindow final : public QWidget {
public:
    // Without a parent this is a frameless top-level window. With a parent it is a frameless
    // tool-tip window when popup is set, else a plain child widget. Mouse tracking sends
    // OnMouseMove without a button held.
    DialogWindow(CDialog* owner, QWidget* parent, bool popup)
        : QWidget(parent, !parent ? Qt::Window | Qt::FramelessWindowHint
                          : popup ? Qt::ToolTip | Qt::FramelessWindowHint
                                  : Qt::Widget),
          m_owner(owner)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // Closing never deletes the window; only DestroyWindow or a parent's deletion does, and
        // both reach the destructor below.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    ~DialogWindow() override
    {
        // Also reached when a parent takes its child dialogs with it.
        if (CDialog* d = std::exchange(m_owner, nullptr)) d->WindowGone();
    }

protected:
    // Once the destructor has cleared m_owner, every event goes to QWidget unchanged. For show,
    // hide, resize, move and activation, QWidget handles the event first, so the handlers see the
    // updated widget state.
    bool event(QEvent* e) override
    {
        if (!m_owner) return QWidget::event(e);
        CDialog* d = m_owner;
        switch (e->type()) {
        case QEvent::Show:
            QWidget::event(e);
            // Only shows and hides the program itself causes reach OnShowWindow; those from the
            // window system are left out.
            if (!e->spontaneous()) d->OnShowWindow(true);
            return true;
        case QEvent::Hide:
            QWidget::event(e);
            if (!e->spontaneous()) d->OnShowWindow(false);
            return true;
        case QEvent::Resize: {
            QWidget::event(e);
            const auto* re = static_cast<QResizeEvent*>(e);
            d->OnSize(SizeType(this), re->size().width(), re->size().height());
            return true;
        }
        case QEvent::Move:
            QWidget::event(e);
            d->OnMove(geometry().x(), geometry().y());
            return true;
        case QEvent::MouseMove: {
            const auto* me = static_cast<QMouseEvent*>(e);
            // Each move starts from the window's own pointer, as handlers
            // only set a shape where they want one.
            unsetCursor();
            const QPoint p = me->position().toPoint();
            d->OnMouseMove(KeyFlags(me->buttons(), me->modifiers()), {p.x(), p.y()});
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const auto* me = static_cast<QMouseEvent*>(e);
            // Other buttons are swallowed here, not passed on to QWidget.
            if (me->button() != Qt::LeftButton) return true;
            const QPoint p = me->position().toPoint();
            const CPoint pt{p.x(), p.y()};
            const unsigned flags = KeyFlags(me->buttons(), me->modifiers());
            if (e->type() == QEvent::MouseButtonPress) d->OnLButtonDown(flags, pt);
            else if (e->type() == QEvent::MouseButtonRelease) d->OnLButtonUp(flags, pt);
            else d->OnLButtonDblClk(flags, pt);
            return true;
        }
        case QEvent::KeyPress: {
            const auto* ke = static_cast<QKeyEvent*>(e);
            // A true return from OnKeyDown consumes the key, so a dialog can take Return or Escape
            // before they become OnOK or OnCancel.
            if (d->OnKeyDown(ke->key())) return true;
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
                d->OnOK();
                return true;
            }
            if (ke->key() == Qt::Key_Escape) {
                d->OnCancel();
                return true;
            }
            return QWidget::event(e);
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            QWidget::event(e);
            d->OnActivate(e->type() == QEvent::WindowActivate);
            return true;
        case QEvent::Close:
            // The window manager's close: the dialog decides, the window stays.
            e->ignore();
            d->OnClose();
            return true;
        case QEvent::Timer: {
            const int qtId = static_cast<QTimerEvent*>(e)->timerId();
            // A Qt timer id missing from m_timers, such as one started on the widget directly,
            // goes on to QWidget.
            for (const auto& [id, tid] : d->m_timers) {
                if (tid == qtId) {
                    d->OnTimer(id);
                    return true;
                }
            }
            return QWidget::event(e);
        }
        default: return QWidget::event(e);
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_owner) return;
        QPainter painter(this);
        m_owner->OnPaint(painter);
    }

private:
    CDialog* m_owner;
};

// ---------------------------------------------------------------- windows

bool IsWindow(HWND hWnd)
{
    // Tests only for null.
    return hWnd != nullptr;
}

bool GetWindowRect(HWND hWnd, CRect* rc)
{
    if (!IsWindow(hWnd) || !rc) return false;
    // A top-level window's geometry is already in screen coordinates, and a child's origin is
    // mapped to global. Right and bottom are exclusive: x 10 with width 100 gives left 10 and
    // right 110.
    const QRect g = hWnd->isWindow() ? hWnd->geometry()
                                     : QRect(hWnd->mapToGlobal(QPoint(0, 0)), hWnd->size());
    *rc = CRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
    return true;
}

bool GetCursorPos(CPoint* pt)
{
    if (!pt) return false;
    const QPoint p = QCursor::pos();
    *pt = {p.x(), p.y()};
    return true;
}

CPoint GetScreenSize(HWND hWnd)
{
    // The primary screen is used when there is no window or it has no screen; with no screen at
    // all the size is (0,0).
    QScreen* screen = (IsWindow(hWnd) && hWnd->screen()) ? hWnd->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect g = screen->geometry();
    return {g.width(), g.height()};
}

bool IsCompositingActive() { return x11::CompositorRunning(); }

HCURSOR LoadCursor(SystemCursor id)
{
    switch (id) {
    case IDC_HAND: return {Qt::PointingHandCursor};
    case IDC_SIZENS: return {Qt::SizeVerCursor};
    case IDC_SIZEWE: return {Qt::SizeHorCursor};
    case IDC_SIZENESW: return {Qt::SizeBDiagCursor};
    case IDC_SIZENWSE: return {Qt::SizeFDiagCursor};
    // IDC_ARROW and any id not listed give the arrow.
    case IDC_ARROW: break;
    }
    return {Qt::ArrowCursor};
}

// ---------------------------------------------------------------- dialog

CDialog::CDialog(unsigned templateId) : m_nTemplateId(templateId) {}

CDialog::~CDialog()
{
    if (m_hWnd) DestroyWindow();
}

void CDialog::CreateWindowObject(CDialog* pParent, bool popup)
{
    // A pop-up is a tool-tip kind of window: it never takes the focus nor
    // grabs the pointer, and Wayland places it relative to its parent.
    auto* w = new DialogWindow(this, pParent ? pParent->GetSafeHwnd() : nullptr, popup);
    // Empty templates: a small pop-up that its owner sizes and places.
    w->resize(320, 240);
    // A child stays hidden with its parent until it is shown itself.
    if (pParent) w->hide();
    // Set only after construction, so m_hWnd is still null while the DialogWindow constructor
    // runs.
    m_hWnd = w;
}

// OnInitDialog runs once the window exists, but its return value is ignored; the result only tells
// whether m_hWnd was set.
bool CDialog::Create(unsigned templateId, CDialog* pParent)
{
    m_nTemplateId = templateId;
    CreateWindowObject(pParent);
    OnInitDialog();
    return m_hWnd != nullptr;
}

bool CDialog::CreatePopup(unsigned templateId, CDialog* pParent)
{
    m_nTemplateId = templateId;
    // Without a parent the pop-up flag is dropped, so a parentless pop-up is an ordinary frameless
    // top-level window.
    CreateWindowObject(pParent, pParent != nullptr);
    OnInitDialog();
    return m_hWnd != nullptr;
}

void CDialog::DestroyWindow()
{
    if (!m_hWnd) return;
    m_hWnd->hide();
    // m_hWnd is null after this line, because WindowGone clears it from inside delete.
    delete m_hWnd; // its destructor calls WindowGone
}

void CDialog::WindowGone()
{
    // Qt timers end with the widget, so only the ids are dropped. m_hWnd is nulled last so that
    // PostNcDestroy can still reach the window.
    m_timers.clear();
    // The window and its children still exist here, for the last time.
    PostNcDestroy();
    m_hWnd = nullptr;
}

void CDialog::EndDialog(int /*result*/)
{
    // Only hides the window; the result is discarded and the window is kept for a later Show.
    if (m_hWnd) m_hWnd->hide();
}

bool CDialog::IsWindowVisible() const { return m_hWnd && m_hWnd->isVisible(); }

void CDialog::Show()
{
    if (m_hWnd) m_hWnd->show();
}

void CDialog::Hide()
{
    if (m_hWnd) m_hWnd->hide();
}

void CDialog::Raise()
{
    // Raises child widgets and top-level windows that have a parent widget; a parentless top-level
    // window is left where it is.
    if (m_hWnd && (!m_hWnd->isWindow() || m_hWnd->parentWidget())) m_hWnd->raise();
}

void CDialog::SetGeometry(const QRect& rc)
{
    if (!m_hWnd) return;
    QPoint topLeft = rc.topLeft();
    // For a top-level window with a parent, rc is in the parent's coordinates and is mapped to
    // global. Negative sizes clamp to zero, and an unchanged rectangle is not set again.
    if (m_hWnd->isWindow() && m_hWnd->parentWidget()) topLeft = m_hWnd->parentWidget()->mapToGlobal(topLeft);
    const QRect g(topLeft, QSize(std::max(rc.width(), 0), std::max(rc.height(), 0)));
    if (m_hWnd->geometry() != g) m_hWnd->setGeometry(g);
}

void CDialog::Resize(const QSize& size)
{
    if (m_hWnd && m_hWnd->size() != size) m_hWnd->resize(size);
}

void CDialog::Invalidate()
{
    if (QWidget* surface = PaintSurface()) surface->update();
}

void CDialog::InvalidateRect(const CRect& rc)
{
    if (QWidget* surface = PaintSurface()) surface->update(QRect(rc.left, rc.top, rc.Width(), rc.Height()));
}

void CDialog::SetFocus()
{
    if (m_hWnd) m_hWnd->setFocus(Qt::OtherFocusReason);
}

void CDialog::SetCursor(HCURSOR cursor)
{
    // A none cursor shows as blank. Every mouse move resets the shape in event(), so a handler
    // must set it again on each move to keep it.
    if (m_hWnd) m_hWnd->setCursor(QCursor(cursor.none ? Qt::BlankCursor : cursor.shape));
}

unsigned CDialog::SetTimer(unsigned id, int periodMs)
{
    if (!m_hWnd) return 0;
    // Setting an id again replaces its running Qt timer rather than adding a second one.
    KillTimer(id);
    const int tid = m_hWnd->startTimer(periodMs, Qt::PreciseTimer);
    if (tid == 0) {
        qCWarning(lcUi) << "window" << m_hWnd->windowTitle() << ": startTimer of" << periodMs << "ms for timer" << id
                        << "failed";
        return 0;
    }
    m_timers[id] = tid;
    return id;
}

bool CDialog::KillTimer(unsigned id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    // Without a window only the map entry is removed.
    if (m_hWnd) m_hWnd->killTimer(it->second);
    m_timers.erase(it);
    return true;
}

void CDialog::SetWindowTitle(const QString& title)
{
    if (m_hWnd) m_hWnd->setWindowTitle(title);
}

bool CDialog::OnInitDialog() { return true; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// The window manager's close falls through to Cancel, which only hides the window.
void CDialog::OnClose() { OnCancel(); }
