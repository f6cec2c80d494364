#include "camera_control.h"

#include "capture/device_discovery.h"
#include "capture/image_adjustments.h"
#include "capture/video_formats.h"
#include "mainwindow_log.h"
#include "platform/media/device_holders.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace {

// The line under "NO SIGNAL" for a camera another program streams from.
QString HolderLineOf(const std::vector<kinovo::media::linux_backend::DeviceHolder>& holders)
{
    QStringList names;
    for (const auto& holder : holders)
        if (const QString name = QString::fromStdString(holder.name); !names.contains(name)) names << name;
    if (names.isEmpty()) return QStringLiteral("in use by another program");
    // The line stays narrower than the window.
    if (names.size() > 2) return QStringLiteral("in use by %1, %2 and others").arg(names[0], names[1]);
    return QStringLiteral("in use by ") + names.join(QStringLiteral(" and "));
}

// How a camera is named in the log: every line about it starts so.
QString Described(const QString& name, const QString& node)
{
    return QStringLiteral("camera \"%1\" (%2)").arg(name, node);
}
QString Described(const kinovo::VideoDevice& camera)
{
    return Described(camera.name, camera.node);
}

// How many of the six image adjustments the camera reports.
int CountAdjustments(const kinovo::VideoDevice& device)
{
    int count = 0;
    for (int c = 0; c < kinovo::kImageControlCount; ++c)
        if (device.property(kinovo::SlotOfControl(static_cast<kinovo::ImageControl>(c))).valid) ++count;
    return count;
}

} // namespace

CameraControl::CameraControl(CameraView& view, kinovo::CCaptureGraph& graph, QWidget* picture,
                             CBottomMenu& cameraList, CBottomMenu& modeList, CMenuDlg& settings,
                             std::function<QString()> microphone)
    : m_view(view),
      m_graph(graph),
      m_picture(picture),
      m_cameraList(cameraList),
      m_modeList(modeList),
      m_settings(settings),
      m_microphone(std::move(microphone))
{
    if (const Image sheet = LoadPngResource(138)) {
        for (int i = 0; i < kBadgeCount; ++i) m_badges.push_back(CutCell(sheet.get(), 32 * i, 0, 32, 32));
    } else {
        qCWarning(lcMainWindow) << "resolution badges: PNG resource 138 could not be loaded";
        m_badges.resize(kBadgeCount);
    }
}

CameraControl::~CameraControl() { Stop(); }

void CameraControl::Start()
{
    kinovo::EnumerateVideoDevices(m_devices);
    m_current = -1;
    m_state = NoCamera;
    if (!m_devices.empty()) {
        Select(0);
        for (const kinovo::VideoDevice& camera : m_devices) m_cameraList.AddItem(nullptr, camera.name);
        m_cameraList.Select(0);
    }
    m_view.CameraChanged();
    m_watch = kinovo::WatchVideoDevices([this](std::vector<kinovo::VideoDevice> cameras) { Changed(std::move(cameras)); });
}

void CameraControl::Stop()
{
    m_watch.reset();
    m_pending.reset();
    m_gone.reset();
    m_settings.SetDevice(nullptr);
    kinovo::ReleaseGraph(m_graph);
    for (kinovo::VideoDevice& camera : m_devices) {
        camera.camera.reset();
        camera.opened = false;
    }
}

QString CameraControl::CurrentDescribed() const
{
    return m_current >= 0 && m_current < Count() ? Described(m_devices[static_cast<std::size_t>(m_current)])
                                                 : QStringLiteral("camera");
}

QString CameraControl::CurrentName() const
{
    return m_current >= 0 && m_current < Count() ? m_devices[static_cast<std::size_t>(m_current)].name : QString();
}

std::optional<QSize> CameraControl::ModeSize() const
{
    if (m_currentMode < 0 || m_currentMode >= static_cast<int>(m_modes.size())) return std::nullopt;
    const kinovo::VideoFormat& mode = m_modes[static_cast<std::size_t>(m_currentMode)];
    return QSize(mode.width, mode.height);
}

void CameraControl::SetRecording(bool recording)
{
    // A camera lost meanwhile has shown "NO SIGNAL" by the time its news arrives.
    if (recording) m_state = Recording;
    else m_state = m_graph.session ? Previewing : NoSignal;
}

void CameraControl::ChooseMode(int mode)
{
    if (mode >= 0 && mode != m_currentMode && mode < static_cast<int>(m_modes.size()) && m_state == Previewing) {
        kinovo::StopPreview(m_graph);
        ApplyCaptureMode(mode);
        QString why, call;
        if (const kinovo::Status status = kinovo::StartPreview(m_graph, m_picture, &why, &call); status < 0) {
            // A mode the camera cannot stream in shows "NO SIGNAL", not a frozen picture.
            qCWarning(lcMainWindow).noquote() << "capture mode" << ModeEntryText(m_modes[static_cast<std::size_t>(mode)])
                                              << ": StartPreview failed:" << why;
            ShowNoSignal();
            if (kinovo::media::ErrnoFromStatus(status) == EBUSY) NameHolder(call, why);
        } else {
            FollowAppliedMode();
            m_view.ShowLivePicture(true);
        }
    }
    m_modeList.Select(m_currentMode);
}


int CameraControl::Select(int index, std::optional<kinovo::VideoFormat> wanted)
{
    if (m_state == Busy) return m_current;
    m_state = Busy;
    // Another choice: a camera that went is no longer waited for.
    m_gone.reset();
    ForgetHolder();
    if (index < 0 || index >= static_cast<int>(m_devices.size())) {
        m_current = -1;
        m_state = NoSignal;
        m_view.CameraChanged();
        return -1;
    }
    kinovo::VideoDevice& device = m_devices[static_cast<std::size_t>(index)];
    // A camera opened for the first time has its controls read once it has
    // settled, on a timer.
    const bool firstOpening = !device.opened;
    if (const kinovo::Status status = kinovo::OpenVideoDevice(device, kinovo::ControlsRead::ByCaller);
        status != kinovo::media::kOk) {
        qCWarning(lcMainWindow).noquote()
            << Described(device)
            << ": OpenVideoDevice failed:" << QString::fromStdString(kinovo::media::StatusText(status));
        // The previous camera stops, and neither its picture nor its modes
        // stay behind "NO SIGNAL"; the window takes the size it has without
        // a picture.
        kinovo::ReleaseGraph(m_graph);
        m_current = index;
        m_modes.clear();
        m_currentMode = -1;
        m_modeList.ClearItems();
        m_settings.SetDevice(nullptr);
        m_adjustable = false;
        m_view.FitPicture(std::nullopt);
        ShowNoSignal();
        return index;
    }

    const bool noAdjustments = CountAdjustments(device) == 0;
    // Some cameras report their controls only a moment after opening: they
    // are read again on a timer, so that nothing waits for them.
    ++m_selections;
    if (noAdjustments) RereadAdjustments(index, firstOpening ? 0 : 1);

    m_modes = BuildModeList(device.formats);
    if (m_current != -1) kinovo::StopPreview(m_graph);
    m_current = index;
    m_settings.SetDevice(&device);
    m_adjustable = !noAdjustments;

    m_modeList.ClearItems();
    if (!m_modes.empty()) {
        int chosen = 0;
        for (std::size_t i = 0; wanted && i < m_modes.size(); ++i)
            if (m_modes[i].width == wanted->width && m_modes[i].height == wanted->height &&
                m_modes[i].subtype == wanted->subtype)
                chosen = static_cast<int>(i);
        ApplyCaptureMode(chosen);
        for (const kinovo::VideoFormat& mode : m_modes) {
            const int cell = BadgeIndex(mode.width, mode.height);
            const QImage* badge = cell < static_cast<int>(m_badges.size())
                                      ? m_badges[static_cast<std::size_t>(cell)].get()
                                      : nullptr;
            m_modeList.AddItem(badge, ModeEntryText(mode));
        }
        m_modeList.Select(chosen);
    } else {
        qCWarning(lcMainWindow).noquote() << Described(device) << ": no format at 25 fps or more; keeping its own";
        m_currentMode = -1;
    }

    // A camera that lists and opens but cannot stream (another program
    // holds it) shows "NO SIGNAL" rather than an empty picture.
    kinovo::Status status = kinovo::BuildGraph(m_graph, &device, m_microphone());
    QString why, call;
    if (status < 0) {
        qCWarning(lcMainWindow).noquote()
            << Described(device) << ": BuildGraph failed:" << QString::fromStdString(kinovo::media::StatusText(status));
    } else if (status = kinovo::StartPreview(m_graph, m_picture, &why, &call); status < 0) {
        qCWarning(lcMainWindow).noquote() << Described(device) << ": StartPreview failed:" << why;
    }
    if (m_graph.session)
        m_graph.session->SetCameraLostHandler(
            [this](const std::error_code& error) { Lost(QString::fromStdString(error.message())); });
    if (status < 0) {
        ShowNoSignal();
        if (kinovo::media::ErrnoFromStatus(status) == EBUSY) NameHolder(call, why);
        return index;
    }
    FollowAppliedMode();
    m_view.ShowLivePicture(true);
    m_state = Previewing;
    m_view.CameraChanged();
    return index;
}

void CameraControl::FollowAppliedMode()
{
    const auto applied = m_graph.session ? m_graph.session->format() : std::nullopt;
    if (!applied || m_currentMode < 0 || m_currentMode >= static_cast<int>(m_modes.size())) return;
    const kinovo::VideoFormat chosen = m_modes[static_cast<std::size_t>(m_currentMode)];
    if (applied->width == chosen.width && applied->height == chosen.height) return;
    const kinovo::VideoDevice& device = m_devices[static_cast<std::size_t>(m_current)];
    const QString name = device.name;
    qCWarning(lcMainWindow).noquote() << Described(device) << "streams" << applied->width << "x" << applied->height
                                      << "instead of the capture mode" << ModeEntryText(chosen);
    // The mode in effect is the one shown and used: the list marks it when
    // it is one of its modes, and the window takes its shape.
    m_currentMode = -1;
    for (std::size_t i = 0; i < m_modes.size(); ++i)
        if (m_modes[i].width == applied->width && m_modes[i].height == applied->height)
            m_currentMode = static_cast<int>(i);
    m_modeList.Select(m_currentMode);
    m_view.FitPicture(DisplayedPictureSize(applied->width, applied->height));
    const QString text = QStringLiteral(
                             "The camera %1 did not take the capture mode %2; it gives %3 x %4 instead, "
                             "which Kinovo now uses.")
                             .arg(name, ModeEntryText(chosen))
                             .arg(applied->width)
                             .arg(applied->height);
    // Told once the window is up: this may run while it is being made.
    QTimer::singleShot(0, m_picture, [this, text] { m_view.Tell(text); });
}

void CameraControl::ShowNoSignal()
{
    ForgetHolder();
    m_view.ShowLivePicture(false);
    m_state = NoSignal;
    m_view.CameraChanged();
}

void CameraControl::ForgetHolder()
{
    m_holderLine.clear();
    ++m_holderSearches;
}

void CameraControl::NameHolder(const QString& call, const QString& why)
{
    if (!m_graph.session || m_current < 0 || m_current >= static_cast<int>(m_devices.size())) return;
    const QString camera = m_devices[static_cast<std::size_t>(m_current)].name;
    const std::string node = m_graph.session->node();
    const unsigned search = m_holderSearches;
    const QPointer<QWidget> window = m_picture;
    // It reads the descriptors of every process under /proc: a few
    // milliseconds as a rule, but as slow as the number of processes makes
    // it, so never on this thread.
    kinovo::media::RunInBackground([this, window, camera, node, call, why, search] {
        const auto holders = kinovo::media::linux_backend::FindDeviceHolders(node);
        qCWarning(lcMainWindow).nospace().noquote()
            << Described(camera, QString::fromStdString(node)) << ": "
            << (call.isEmpty() ? QStringLiteral("streaming") : call) << " failed: " << why << "; held by "
            << QString::fromStdString(kinovo::media::linux_backend::DescribeHolders(holders));
        return std::function<void()>([this, window, search, line = HolderLineOf(holders)] {
            // The window is gone, or shows another camera or state by now.
            if (!window || search != m_holderSearches || m_state != NoSignal) return;
            m_holderLine = line;
            m_view.CameraChanged();
        });
    });
}

void CameraControl::Lost(const QString& why)
{
    const QString name = CurrentName();
    qCWarning(lcMainWindow).noquote() << CurrentDescribed() << "was lost:" << why;
    // A frozen picture must not pass for a live one: the recording ends
    // now, with what the camera gave, and nothing more can be taken.
    const bool wasRecording = m_state == Recording;
    if (wasRecording) m_view.EndRecording();
    ShowNoSignal();
    QString text = QStringLiteral("The camera %1 stopped giving a picture: %2.").arg(name, why);
    if (wasRecording)
        text += QStringLiteral(" The recording was stopped; its file keeps what was recorded until then.");
    m_view.Tell(text);
    // The cameras listed meanwhile are taken once the session's call that
    // brought us here has returned: taking them may end that session.
    if (m_pending)
        QTimer::singleShot(0, m_picture, [this] {
            if (auto cameras = std::exchange(m_pending, std::nullopt)) Changed(std::move(*cameras));
        });
}

void CameraControl::Changed(std::vector<kinovo::VideoDevice> cameras)
{
    if (m_state == Busy) {
        m_pending = std::move(cameras);
        // A camera being chosen (or the window being closed) is waited for.
        QTimer::singleShot(100, m_picture, [this] {
            if (auto pending = std::exchange(m_pending, std::nullopt)) Changed(std::move(*pending));
        });
        return;
    }
    const auto sameListing = [](const kinovo::VideoDevice& a, const kinovo::VideoDevice& b) {
        return a.node == b.node && kinovo::SameCamera(a, b);
    };
    if (std::equal(cameras.begin(), cameras.end(), m_devices.begin(), m_devices.end(), sameListing)) return;
    const int count = static_cast<int>(m_devices.size());
    const bool haveCurrent = m_current >= 0 && m_current < count;
    const auto currentAt = [&]() -> int {
        if (!haveCurrent) return -1;
        const kinovo::VideoDevice& current = m_devices[static_cast<std::size_t>(m_current)];
        for (std::size_t i = 0; i < cameras.size(); ++i)
            if (sameListing(cameras[i], current)) return static_cast<int>(i);
        return -1;
    }();
    if (haveCurrent && currentAt < 0 && (m_state == Previewing || m_state == Recording)) {
        // Gone before its stream noticed: lost as if the stream had ended,
        // and the listing taken after the message.
        if (m_graph.session) m_graph.session->SetCameraLostHandler({});
        m_pending = std::move(cameras);
        Lost(QStringLiteral("it was unplugged"));
        return;
    }

    // Cameras still at their node keep their records (and openings).
    const std::vector<int> from = kinovo::KeepCameraRecords(cameras, m_devices);
    if (haveCurrent && currentAt < 0) {
        kinovo::VideoDevice& gone = m_devices[static_cast<std::size_t>(m_current)];
        qCWarning(lcMainWindow).noquote() << Described(gone) << "is gone; it starts again when it is plugged back";
        std::optional<kinovo::VideoFormat> mode;
        if (m_currentMode >= 0 && m_currentMode < static_cast<int>(m_modes.size()))
            mode = m_modes[static_cast<std::size_t>(m_currentMode)];
        if (m_settings.Shown()) m_settings.ClosePanel();
        m_settings.SetDevice(nullptr);
        m_adjustable = false;
        kinovo::ReleaseGraph(m_graph);
        m_graph.device = nullptr;
        m_gone = GoneCamera{std::move(gone), mode};
        m_current = -1;
        ShowNoSignal();
    }
    // The camera that went, back: its record keeps its opening at the same
    // node; at another node it is opened anew.
    int back = -1;
    if (m_gone && m_current < 0) {
        for (std::size_t i = 0; i < cameras.size() && back < 0; ++i)
            if (from[i] < 0 && kinovo::SameCamera(cameras[i], m_gone->device)) back = static_cast<int>(i);
        if (back >= 0) {
            std::vector<kinovo::VideoDevice> gone;
            gone.push_back(std::move(m_gone->device));
            std::vector<kinovo::VideoDevice> returned;
            returned.push_back(std::move(cameras[static_cast<std::size_t>(back)]));
            kinovo::KeepCameraRecords(returned, gone);
            cameras[static_cast<std::size_t>(back)] = std::move(returned.front());
        }
    }
    m_devices = std::move(cameras);
    m_current = currentAt;
    if (currentAt >= 0) {
        kinovo::VideoDevice* current = &m_devices[static_cast<std::size_t>(currentAt)];
        if (m_settings.Device()) m_settings.SetDevice(current);
        if (m_graph.device) m_graph.device = current;
    }
    qCDebug(lcMainWindow) << m_devices.size() << "cameras now";
    if (m_cameraList.Shown()) m_cameraList.ClosePanel();
    m_cameraList.ClearItems();
    for (const kinovo::VideoDevice& camera : m_devices) m_cameraList.AddItem(nullptr, camera.name);
    m_cameraList.Select(m_current);

    if (back >= 0) {
        const kinovo::VideoDevice& camera = m_devices[static_cast<std::size_t>(back)];
        qCWarning(lcMainWindow).noquote() << Described(camera) << "is back";
        const auto mode = m_gone->mode;
        m_gone.reset();
        Select(back, mode);
        m_cameraList.Select(m_current);
    } else if (m_state == NoCamera && !m_devices.empty()) {
        // As at start-up: the first camera in its largest mode.
        qCWarning(lcMainWindow).noquote() << Described(m_devices.front()) << "plugged in";
        Select(0);
        m_cameraList.Select(m_current);
    }
    m_view.CameraChanged();
}

void CameraControl::WatchSignal()
{
    const PictureSignal was = m_signal.state();
    if ((m_state == Previewing || m_state == Recording) && m_graph.session) {
        const auto frames = m_graph.session->Frames();
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        m_signal.Update(now.count(), frames.whole, frames.damaged);
    } else {
        m_signal.Reset();
    }
    if (m_signal.state() == was) return;
    const QString camera = CurrentDescribed();
    switch (m_signal.state()) {
    case PictureSignal::None: qCWarning(lcMainWindow).noquote() << camera << "gives no frame"; break;
    case PictureSignal::Damaged:
        qCWarning(lcMainWindow).noquote() << camera << "sends damaged frames:" << m_signal.damagedInSpan() << "of"
                                          << m_signal.framesInSpan() << "in the last 2 s";
        break;
    case PictureSignal::Live:
        if (Works()) qCInfo(lcMainWindow).noquote() << camera << "sends whole frames again";
        break;
    }
    m_view.CameraChanged();
}

void CameraControl::RereadAdjustments(int camera, int pass)
{
    // Pass 0 is the first reading, once a newly opened camera has settled.
    const auto pause = pass == 0 ? kinovo::kOpenSettleTime : kAdjustmentRereadPause;
    QTimer::singleShot(pause, m_picture, [this, camera, pass, selection = m_selections] {
        // Another camera, or the same one chosen anew, since.
        if (selection != m_selections || camera != m_current) return;
        kinovo::VideoDevice& device = m_devices[static_cast<std::size_t>(camera)];
        kinovo::ReadImageProperties(device);
        if (CountAdjustments(device) > 0) {
            qCDebug(lcMainWindow).noquote() << Described(device) << ": its controls answered at read" << pass + 1;
            m_adjustable = true;
            m_view.CameraChanged();
        } else if (pass < kAdjustmentRereads) {
            RereadAdjustments(camera, pass + 1);
        }
    });
}

int CameraControl::ApplyCaptureMode(int index)
{
    if (index < 0 || index >= static_cast<int>(m_modes.size())) return -1;
    m_currentMode = index;
    QSize shown{640, 480};
    if (m_current >= 0 && m_current < static_cast<int>(m_devices.size())) {
        kinovo::VideoDevice& device = m_devices[static_cast<std::size_t>(m_current)];
        const kinovo::VideoFormat& mode = m_modes[static_cast<std::size_t>(index)];
        shown = DisplayedPictureSize(mode.width, mode.height);
        kinovo::ApplyFormat(device, mode.index, 25);
    }
    m_view.FitPicture(shown);
    return m_currentMode;
}
