// The main window: its set-up and teardown, what it draws over the live
// picture, its input and its tick, and the glue between the camera, the
// recordings, the photos and the buttons.
#include "kinovodlg.h"

#include "draw.h"
#include "mainwindow_log.h"
#include "shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <ctime>

Q_LOGGING_CATEGORY(lcMainWindow, "kinovo.mainwindow", QtWarningMsg)

CKinovoDlg::CKinovoDlg()
    : CPNGDialog(nullptr, Kind::TopLevel, 129, 15, 15, 15, 15, false),
      m_aboutPanel(this),
      m_settingsPanel(this),
      // The lists open above their buttons and may reach beyond the
      // window's right edge: pop-ups rather than children.
      m_cameraList(this),
      m_micList(this),
      m_modeList(this),
      m_mics(
          m_micList, [this] { ShowMicrophoneChoice(); }, [this] { return m_camera.State() == Recording; }),
      m_photos(
          this, m_graph, [this] { UpdateContent(); }, [this](const QString& text) { Attention(text); },
          [this] { return m_camera.State() == Recording; }),
      m_recorder(this, m_graph, m_photos, [this](const QString& text) { Attention(text); }),
      m_pPicture(CreatePictureArea()),
      m_camera(*this, m_graph, m_pPicture, m_cameraList, m_modeList, m_settingsPanel,
               [this] { return m_mics.CurrentSource(); }),
      m_bar([this](const QRect& rc) { UpdateContent(rc); }),
      m_attention(this)
{
    setWindowTitle(QStringLiteral("Kinovo"));
    setWindowIcon(QApplication::windowIcon());
    // The clock and the blinking follow this timer alone, whatever other
    // timers run (a border drag's).
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(100);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { Tick(); });
    m_tickTimer.start();
    // The buttons and labels go over the live picture.
    DrawContentAboveChildren();

    SetWindowRect(InitialWindowRect(ScreenSize()));

    // The panels stay where the window opens them.
    m_aboutPanel.SetResizable(false);
    for (CPNGDialog* panel :
         std::initializer_list<CPNGDialog*>{&m_settingsPanel, &m_cameraList, &m_micList, &m_modeList}) {
        panel->SetMovable(false);
        panel->SetResizable(false);
    }

    // The lists tell what was picked once they have closed; the choice is
    // taken after the list's own handling is over.
    m_cameraList.OnChosen([this](int i) { QTimer::singleShot(0, this, [this, i] { CameraChosen(i); }); });
    m_modeList.OnChosen([this](int i) { QTimer::singleShot(0, this, [this, i] { ModeChosen(i); }); });
    m_micList.OnChosen([this](int i) { QTimer::singleShot(0, this, [this, i] { m_mics.Select(i - 1); }); });

    m_mics.Start();
    m_bar.SetLook(Microphone, m_mics.Count() == 0 ? ButtonState::NoMicrophone : ButtonState::Rest);
    m_camera.Start();
    qCDebug(lcMainWindow) << m_camera.Count() << "cameras," << m_mics.Count() << "microphones";

    m_recorder.StartRepairs();
    // Asked to end (a signal, the session's end): as the Close button does.
    SetTerminationHandler([this] { OnCancel(); });
}

QWidget* CKinovoDlg::CreatePictureArea()
{
    // The live picture is a child of the window inside its skin border;
    // the camera's renderer fills it and the pointer passes through to the
    // window.
    auto* picture = new QWidget(this);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setAttribute(Qt::WA_NoSystemBackground);
    picture->hide();
    return picture;
}

// ---------------------------------------------------------------- the camera's news

void CKinovoDlg::FitPicture(std::optional<QSize> shown)
{
    SetWindowRect(shown ? FitWindowToScreen(shown->width(), shown->height(), ScreenSize())
                        : InitialWindowRect(ScreenSize()));
}

void CKinovoDlg::ShowLivePicture(bool shown)
{
    m_bPreviewWanted = shown;
    ShowPicture();
}

void CKinovoDlg::CameraChanged()
{
    // A button shows while what it stands for is there; one shown keeps its look.
    const auto show = [this](ButtonId id, bool shown) {
        if (!shown)
            m_bar.SetLook(id, ButtonState::Hidden);
        else if (m_bar.Look(id) == ButtonState::Hidden)
            m_bar.SetLook(id, ButtonState::Rest);
    };
    show(Settings, m_camera.Adjustable());
    show(Mode, !m_camera.Modes().empty());
    show(Camera, m_camera.Count() >= 2);
    // A camera works again: the buttons that need one lose their greyed look.
    if (m_camera.Works())
        for (ButtonId id : {Photo, Record})
            if (m_bar.Look(id) == ButtonState::Greyed) m_bar.SetLook(id, ButtonState::Rest);
    UpdateContent();
}

void CKinovoDlg::Tell(const QString& text)
{
    Attention(text);
}

void CKinovoDlg::EndRecording()
{
    StopRecordingNow();
}

void CKinovoDlg::SetWindowRect(const QRect& rc)
{
    // A top-level window's place is only a wish: where windows cannot
    // place themselves (Wayland), the desktop decides.
    PlaceInParent(rc);
    PlacePicture();
}

QSize CKinovoDlg::ScreenSize() const
{
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    return shown ? shown->geometry().size() : QSize();
}

void CKinovoDlg::PlacePicture()
{
    if (!m_pPicture) return;
    const QRect inner = InnerRect(rect());
    m_pPicture->setGeometry(inner);
    kinovo::ResizeVideoWindow(m_graph, inner.width(), inner.height());
}

void CKinovoDlg::ShowPicture()
{
    // Shown once the window has faded in: the picture itself has no alpha.
    if (m_pPicture) m_pPicture->setVisible(m_bPreviewWanted && m_nAlpha == 255);
}

void CKinovoDlg::OnFadedIn()
{
    ShowPicture();
}

void CKinovoDlg::resizeEvent(QResizeEvent* e)
{
    PlacePicture();
    CPNGDialog::resizeEvent(e);
}

CKinovoDlg::~CKinovoDlg()
{
    m_tickTimer.stop();
    m_mics.Stop();
    SetTerminationHandler({});
    m_recorder.StopRepairs(); // an unfinished repair is done at the next start
    // Whatever ended the dialog, a running recording is finished properly.
    if (m_camera.State() == Recording) kinovo::StopRecording(m_graph);
    m_camera.Stop();
}

// ---------------------------------------------------------------- recording and photos

void CKinovoDlg::Attention(const QString& text)
{
    m_attention.Tell(text);
}

int CKinovoDlg::ToggleRecording()
{
    if (m_camera.State() == Previewing)
        StartRecordingNow();
    else if (m_camera.State() == Recording)
        StopRecordingNow();
    return m_camera.State();
}

void CKinovoDlg::StartRecordingNow()
{
    setCursor(Qt::PointingHandCursor);
    const std::optional<QString> path = m_recorder.NewFile();
    if (!path) return;
    m_bar.ShowLook(Record, ButtonState::RecordingLit);
    m_camera.SetRecording(true);
    UpdateContent(m_bar.Rect(Camera));
    UpdateContent(m_bar.Rect(Mode));
    UpdateContent(m_bar.Rect(Microphone));
    if (!m_recorder.Start(*path, m_mics.CurrentSource(), m_mics.CurrentName())) {
        m_camera.SetRecording(false);
        m_bar.ShowLook(Record, ButtonState::Rest);
        UpdateContent();
    }
}

void CKinovoDlg::StopRecordingNow()
{
    m_recorder.Stop();
    ShowSilentMic(false);
    // The preview goes on.
    m_camera.SetRecording(false);
    m_bar.ShowLook(Record, ButtonState::Rest);
    UpdateContent();
}

void CKinovoDlg::RecordingTick()
{
    ShowSilentMic(m_recorder.MicSilentNow());
    switch (m_recorder.OnTick()) {
    case Recorder::Tick::Stop: ToggleRecording(); break;
    case Recorder::Tick::Blink:
        m_bar.SetLook(Record, m_bar.Look(Record) == ButtonState::RecordingLit ? ButtonState::RecordingDim
                                                                              : ButtonState::RecordingLit);
        UpdateContent(m_bar.Rect(Record));
        UpdateContent(m_bar.ClockRect());
        break;
    case Recorder::Tick::GoesOn: break;
    }
}

void CKinovoDlg::ShowSilentMic(bool silent)
{
    // It moves beside the clock while recording, and back.
    if (m_bar.ShowSilentMic(silent, m_mics.Current() == -1)) UpdateContent();
}

bool CKinovoDlg::TakePhoto()
{
    setCursor(Qt::PointingHandCursor);
    // The shutter view covers where the live picture shows, inside the skin border.
    return m_photos.Take(m_camera.Signal(), kinovo::PhotoSize(m_graph, m_camera.ModeSize()),
                         m_pPicture ? m_pPicture->size() : QSize());
}

void CKinovoDlg::EndWithRecordingSaved()
{
    if (m_camera.State() == Recording) ToggleRecording();
    // The file is finished once the event loop has returned.
    QCoreApplication::quit();
}

void CKinovoDlg::OnOK()
{
    CPNGDialog::OnOK();
    EndWithRecordingSaved();
}

void CKinovoDlg::OnCancel()
{
    CPNGDialog::OnCancel();
    EndWithRecordingSaved();
}

// ---------------------------------------------------------------- drawing

namespace {

constexpr std::uint32_t kTopBars[7] = {0xC8FFFFFF, 0xC8FFFF00, 0xC82BD4FF, 0xC800FF00,
                                       0xC8FF00CD, 0xC8FF0000, 0xC80000FF};
constexpr std::uint32_t kMiddleBars[7] = {0xC80000FF, 0xC8000000, 0xC8FF00CD, 0xC8000000,
                                          0xC8ABFFEF, 0xC8000000, 0xC8B4B4B4};
constexpr std::uint32_t kBottomBlocks[6] = {0xC8000080, 0xC8FFFFFF, 0xC8000080, 0xC8000000, 0xC8000000, 0xC8000000};
constexpr std::uint32_t kSteps[4] = {0xC8000000, 0xC82C2C2C, 0xC8565656, 0xC8808080};

// Text measured without a layout limit.
QRectF MeasureFree(const QString& text, const QFont& font)
{
    return MeasureString(text, font, QRectF(0, 0, 1e6, 1e6));
}

} // namespace

void CKinovoDlg::DrawContent(Graphics* g)
{
    const int W = width(), H = height();
    SetSmoothingMode(g, SmoothingMode::AntiAlias);
    // A stalled or damaged signal's box lets the last picture show through.
    if (m_camera.State() < 0)
        DrawTestPicture(g, W, H);
    else if (m_camera.Signal() == PictureSignal::None)
        DrawLabelBox(g, W, H, QStringLiteral("NO SIGNAL"));
    else if (m_camera.Signal() == PictureSignal::Damaged)
        DrawLabelBox(g, W, H, QStringLiteral("DAMAGED SIGNAL"));
    if (m_photos.ShutterShown()) {
        DrawShutterView(g, W, H);
        return;
    }
    DrawBottomBar(g, W, H);
    const auto rects = ButtonRects(W, H, m_bar.Look(Mode) != ButtonState::Hidden);
    for (ButtonId id : {Photo, Record}) {
        if (m_camera.State() < 0) m_bar.SetLook(id, ButtonState::Greyed);
        m_bar.Place(id, rects[id]);
        m_bar.Draw(g, id);
    }
    m_bar.Place(About, rects[About]);
    m_bar.Draw(g, About);
    if (m_camera.State() == Recording) DrawClock(g, W, H);
    if (m_bar.Hidden()) return;
    for (ButtonId id : {Close, Settings, Camera, Microphone}) m_bar.Place(id, rects[id]);
    if (m_camera.State() == Recording && m_bar.SilentMic()) {
        // The clock covers the button's own place: it goes left of the clock.
        m_bar.Place(Microphone, rects[Microphone].translated(-112, 0));
    }
    if (m_bar.Look(Mode) != ButtonState::Hidden) m_bar.Place(Mode, rects[Mode]);
    m_bar.Draw(g, Close);
    if (!CameraWorks()) return;
    m_bar.Draw(g, Settings);
    if (m_camera.State() == Recording) {
        // A silent microphone is pointed out beside the clock.
        if (m_bar.SilentMic()) m_bar.Draw(g, Microphone);
        return;
    }
    m_bar.Draw(g, Camera);
    m_bar.Draw(g, Microphone);
    m_bar.Draw(g, Mode);
}

void CKinovoDlg::DrawTestPicture(Graphics* g, int W, int H)
{
    const double w = W - 29, h = H - 29;
    const double barW = w / 7, topH = 2 * h / 3, midH = topH / 8;
    for (int i = 0; i < 7; ++i) {
        FillRectangle(g, Argb(kTopBars[i]), QRectF(14 + i * barW, 14, barW, topH));
        FillRectangle(g, Argb(kMiddleBars[i]), QRectF(14 + i * barW, 14 + topH, barW, midH));
    }
    const double y0 = 14 + topH + midH, blockW = w / 6, bottomH = (H - 16) - y0;
    for (int i = 0; i < 6; ++i) FillRectangle(g, Argb(kBottomBlocks[i]), QRectF(14 + i * blockW, y0, blockW, bottomH));
    for (int j = 0; j < 4; ++j)
        FillRectangle(g, Argb(kSteps[j]), QRectF(14 + 4 * blockW + j * (blockW / 4), y0, blockW / 4, bottomH));

    DrawLabelBox(g, W, H, m_camera.State() == NoCamera ? QStringLiteral("NO CAMERA") : QStringLiteral("NO SIGNAL"));
}

void CKinovoDlg::DrawLabelBox(Graphics* g, int W, int H, const QString& text)
{
    const double w = W - 29, h = H - 29;
    const QFont font = MakeFont(QStringLiteral("Arial Black"), 32);
    const QRectF size = MeasureFree(text, font);
    const double boxW = size.width() + 40, boxH = size.height() + 40;
    const double x = (w - boxW) / 2, y = h / 4;
    FillRectangle(g, Argb(0xC8000000), QRectF(x, y, boxW, boxH));
    DrawString(g, text, font, QRectF(x, y + 20, boxW, boxH), StringAlignment::Center, Argb(0xC8FFFFFF));

    // Who streams from a busy camera, in a smaller box of its own under the label.
    if (m_camera.State() != NoSignal || m_camera.HolderLine().isEmpty()) return;
    const QFont small = MakeFont(QStringLiteral("Arial Black"), 14);
    const QRectF line = MeasureFree(m_camera.HolderLine(), small);
    const double lineW = std::min(line.width() + 24, w), lineH = line.height() + 12;
    const double lineX = (w - lineW) / 2, lineY = y + boxH + 8;
    FillRectangle(g, Argb(0xC8000000), QRectF(lineX, lineY, lineW, lineH));
    DrawString(g, m_camera.HolderLine(), small, QRectF(lineX, lineY + 6, lineW, lineH), StringAlignment::Center,
               Argb(0xC8FFFFFF));
}

void CKinovoDlg::DrawShutterView(Graphics* g, int W, int H)
{
    std::uint32_t veil = 0xFF000000;
    if (const QImage* frozen = m_photos.FrozenFrame(); frozen && !frozen->isNull()) {
        g->drawImage(15, 15, *frozen);
        veil = 0x50000000;
    }
    FillRectangle(g, Argb(veil), QRectF(15, 15, W - 30, H - 30));
    const int side = std::min(W - 60, H - 60);
    if (const QImage* iris = m_photos.ShutterImage(); iris && !iris->isNull() && side > 0) {
        g->save();
        g->setRenderHint(QPainter::SmoothPixmapTransform, true);
        g->drawImage(QRect((W - side) / 2, (H - side) / 2, side, side), *iris);
        g->restore();
    }
}

void CKinovoDlg::DrawBottomBar(Graphics* g, int W, int H)
{
    FillRectangle(g, Argb(0x50FFFFFF), QRectF(14, H - 64, W - 29, 49));
    const QPen line = MakePen(0xB4FFFFFF, 1);
    DrawLine(g, line, QPointF(15, H - 65), QPointF(W - 16, H - 65));
    DrawLine(g, line, QPointF(15, H - 16), QPointF(W - 16, H - 16));
    const QRectF plate(W - 160, H - 60, 120, 40);
    FillPath(g, VerticalGradient(plate, 0xFFC8C8C8, 0xFFFFFFFF), MakeRoundRectPath(plate, 10));
}

void CKinovoDlg::DrawClock(Graphics* g, int W, int H)
{
    const auto elapsed = m_recorder.ElapsedSeconds();
    const QString text = ClockText(elapsed);
    const QFont font = MakeFont(QStringLiteral("Verdana"), 14);
    const QRectF size = MeasureFree(text, font);
    const double x = W - 280, y = (H - 64) + (50 - size.height()) / 2;
    DrawString(g, text, font, QRectF(x, y, size.width(), size.height()), StringAlignment::Far, Argb(0xC8FFFFFF));
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    m_bar.PlaceClock({xi, yi, 160, 50});
}

// ---------------------------------------------------------------- input and time

// The pointer's position is the event's own: under load the pointer may
// already be elsewhere when the event is handled, and a drag must start
// where the press was.
void CKinovoDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const QPoint screen = ScreenRect().topLeft() + p;
    if (m_bar.PointerStill(screen)) {
        if (m_bar.Hidden()) setCursor(Qt::BlankCursor);
    } else if (m_bar.PointerMoved(p, screen, (e->buttons() & Qt::LeftButton) == 0, CameraWorks())) {
        setCursor(Qt::PointingHandCursor);
    }
    CPNGDialog::mouseMoveEvent(e);
}

void CKinovoDlg::OpenListPanel(CBottomMenu& list, ButtonId button)
{
    // Panels are children of the window: their places are in its coordinates.
    const QRect& b = m_bar.Rect(button);
    list.hide();
    list.PlaceInParent(QRect(b.x() - 16, b.y() + b.height() - list.m_nCount * kListRowHeight - 60, 250, 160));
    list.show();
}

bool CKinovoDlg::ClosePanels()
{
    bool closed = false;
    if (m_settingsPanel.Shown()) {
        m_settingsPanel.ClosePanel();
        m_bar.ShowLook(Settings, ButtonState::Rest);
        closed = true;
    }
    if (m_cameraList.Shown()) {
        m_cameraList.ClosePanel();
        m_bar.ShowLook(Camera, ButtonState::Rest);
        closed = true;
    }
    if (m_modeList.Shown()) {
        m_modeList.ClosePanel();
        m_bar.ShowLook(Mode, ButtonState::Rest);
        closed = true;
    }
    if (m_micList.Shown()) {
        m_micList.ClosePanel();
        m_bar.ShowLook(Microphone, m_mics.Current() == -1 ? ButtonState::Silent : ButtonState::Rest);
        closed = true;
    }
    return closed;
}

void CKinovoDlg::keyPressEvent(QKeyEvent* e)
{
    // The lists take no keys of their own: Return and Escape close an open
    // panel first, and end the program only when none is open.
    const int key = e->key();
    const bool closing = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (closing && ClosePanels()) return;
    CPNGDialog::keyPressEvent(e);
}

void CKinovoDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (m_aboutPanel.Shown()) {
        m_aboutPanel.raise();
        return;
    }
    const bool settingsWasShown = m_settingsPanel.Shown();
    const bool cameraListWasShown = m_cameraList.Shown();
    const bool modeListWasShown = m_modeList.Shown();
    const bool micListWasShown = m_micList.Shown();
    ClosePanels();

    const auto hit = [&](ButtonId id) { return m_bar.Hit(id, p); };
    if (hit(About)) {
        m_bar.ShowLook(About, ButtonState::Pressed);
        setCursor(Qt::PointingHandCursor);
        m_aboutPanel.PlaceInParent(QRect(width() / 2 - 210, height() / 2 - 160, 420, 320));
        m_aboutPanel.show();
        return;
    }
    if (hit(Photo) && CameraWorks()) TakePhoto();
    if (hit(Record) && CameraWorks()) ToggleRecording();
    if (!m_bar.Hidden()) {
        if (hit(Settings) && CameraWorks()) {
            const ButtonState s = m_bar.Look(Settings);
            m_bar.ShowLook(Settings, s == ButtonState::Rest || s == ButtonState::Pressed ? ButtonState::Hover
                                                                                         : ButtonState::Pressed);
            setCursor(Qt::PointingHandCursor);
            if (!settingsWasShown) {
                const QRect& b = m_bar.Rect(Settings);
                m_settingsPanel.hide();
                m_settingsPanel.PlaceInParent(QRect(b.x() - 16, b.y() + b.height(), 250, 300));
                m_settingsPanel.show();
                return;
            }
        }
        // While recording the camera, mode and microphone buttons are not drawn.
        if (m_camera.State() != Recording) {
            const std::pair<ButtonId, std::pair<CBottomMenu*, bool>> lists[] = {
                {Camera, {&m_cameraList, cameraListWasShown}}, {Mode, {&m_modeList, modeListWasShown}}};
            for (const auto& [id, list] : lists) {
                if (!hit(id)) continue;
                if (m_bar.Look(id) == ButtonState::Rest || m_bar.Look(id) == ButtonState::Hover)
                    m_bar.ShowLook(id, ButtonState::Pressed);
                setCursor(Qt::PointingHandCursor);
                if (!list.second) {
                    OpenListPanel(*list.first, id);
                    return;
                }
            }
            if (hit(Microphone) && m_bar.Look(Microphone) != ButtonState::NoMicrophone) {
                const ButtonState s = m_bar.Look(Microphone);
                if (s == ButtonState::Rest || s == ButtonState::Hover)
                    m_bar.ShowLook(Microphone, ButtonState::Pressed);
                else if (s == ButtonState::Silent || s == ButtonState::SilentHover)
                    m_bar.ShowLook(Microphone, ButtonState::SilentPressed);
                setCursor(Qt::PointingHandCursor);
                if (!micListWasShown) {
                    OpenListPanel(m_micList, Microphone);
                    return;
                }
            }
        }
        if (hit(Close)) {
            m_bar.ShowLook(Close, ButtonState::Pressed);
            setCursor(Qt::PointingHandCursor);
            // Stops and saves a running recording first.
            if (m_camera.State() == Recording) ToggleRecording();
            // The pressed button shows a moment before the window goes.
            QTimer::singleShot(300, this, [this] { OnCancel(); });
            return;
        }
    }
    CPNGDialog::mousePressEvent(e);
}

void CKinovoDlg::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    for (ButtonId id : {Close, Settings, Photo, Record, Camera, Microphone})
        if (m_bar.Hit(id, p)) return;
    CPNGDialog::mouseDoubleClickEvent(e);
}

void CKinovoDlg::Tick()
{
    if (m_camera.State() == Recording) RecordingTick();
    m_recorder.ReportRepairs();
    m_camera.WatchSignal();
    const bool panelOpen = m_settingsPanel.Shown() || m_cameraList.Shown() || m_micList.Shown() || m_modeList.Shown();
    // Edges included: the pointer at the window's last pixel and one beyond.
    const QPoint pointer = QCursor::pos();
    const QRect rc = ScreenRect();
    const bool inside = rc.x() <= pointer.x() && pointer.x() <= rc.x() + rc.width() && rc.y() <= pointer.y() &&
                        pointer.y() <= rc.y() + rc.height();
    if (m_bar.Tick(panelOpen, inside)) setCursor(Qt::BlankCursor);
}

void CKinovoDlg::CameraChosen(int camera)
{
    if (camera >= 0 && camera != m_camera.Current() && camera < m_camera.Count()) m_camera.Select(camera);
    // A choice that could not be taken leaves the list on the camera shown.
    m_cameraList.Select(m_camera.Current());
}

void CKinovoDlg::ModeChosen(int mode)
{
    m_camera.ChooseMode(mode);
}

void CKinovoDlg::ShowMicrophoneChoice()
{
    ButtonState state = m_mics.Current() == -1 || m_bar.SilentMic() ? ButtonState::Silent : ButtonState::Rest;
    if (m_mics.Count() == 0) state = ButtonState::NoMicrophone;
    m_bar.ShowLook(Microphone, state);
}
