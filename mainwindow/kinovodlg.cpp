// The main window's state, set-up and teardown.
#include "kinovodlg.h"

#include "capture/device_discovery.h"
#include "mainwindow_log.h"
#include "shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMainWindow, "kinovo.mainwindow", QtWarningMsg)

namespace {

} // namespace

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
      m_bar([this](const QRect& rc) { UpdateContent(rc); })
{
    setWindowTitle(QStringLiteral("Kinovo"));
    setWindowIcon(QApplication::windowIcon());
    m_attention = std::make_unique<AttentionBox>(this);
    // The clock and the blinking follow this timer alone, whatever other
    // timers run (a border drag's).
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(100);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { Tick(); });
    m_tickTimer.start();
    // The buttons and labels go over the live picture.
    DrawContentAboveChildren();

    SetWindowRect(InitialWindowRect(ScreenSize()));

    m_aboutPanel.m_bResizable = false;
    m_settingsPanel.m_bMovable = m_settingsPanel.m_bResizable = false;
    for (CBottomMenu* list : {&m_cameraList, &m_micList, &m_modeList}) list->m_bMovable = list->m_bResizable = false;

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
    if (m_attention) m_attention->Tell(text);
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

void CKinovoDlg::OnClose()
{
    CPNGDialog::OnClose();
    EndWithRecordingSaved();
}
