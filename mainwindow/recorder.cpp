#include "recorder.h"

#include "mainwindow_log.h"
#include "modes.h"
#include "platform/media/recording_repair.h"
#include "shell.h"
#include "user_files.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace {

const QString kLowSpace =
    QStringLiteral("Not enough of the free space on your hard drive. Available volume is less than 100MB.");

QString Reason(kinovo::Status status)
{
    return QString::fromStdString(kinovo::media::StatusText(status));
}

// m:ss of a recording, as its clock counts.
QString RecordingMoment(std::chrono::milliseconds at)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at).count();
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A picture missing for less goes unmentioned: a camera drops a frame now
// and then, and the window shows "NO SIGNAL" only from this long on.
constexpr std::int64_t kNoPictureWorthTellingUs = 500'000;

// How a recording is named in the log: every line about it starts so.
QString Described(const QString& file)
{
    return QStringLiteral("recording to %1").arg(PrintablePath(file));
}

// "5.4 s" of a span in microseconds.
QString Seconds(std::int64_t us)
{
    return QStringLiteral("%1 s").arg(static_cast<double>(us) / 1e6, 0, 'f', 1);
}

} // namespace

Recorder::Recorder(QWidget* window, kinovo::CCaptureGraph& graph, Photos& photos,
                   std::function<void(const QString&)> tell)
    : m_window(window),
      m_graph(graph),
      m_photos(photos),
      m_tell(std::move(tell)),
      m_folder(UserFolder(SpecialFolder::Videos, QStringLiteral("/Videos")))
{
}

void Recorder::StopRepairs()
{
    m_repairThread.request_stop();
}

void Recorder::StartRepairs()
{
    try {
        m_repairThread = std::jthread([this, folder = m_folder](std::stop_token stop) {
            QStringList repaired = kinovo::media::RepairInterruptedRecordings(folder, stop);
            std::lock_guard lock(m_repairMutex);
            m_repaired = std::move(repaired);
        });
    } catch (const std::system_error& e) {
        qCWarning(lcMainWindow) << "interrupted recordings are not repaired: std::thread failed:" << e.what();
    }
}

void Recorder::ReportRepairs()
{
    QStringList repaired;
    {
        std::lock_guard lock(m_repairMutex);
        if (!m_repaired) return;
        repaired = std::exchange(m_repaired, std::nullopt).value();
    }
    for (const QString& file : repaired)
        m_tell(QStringLiteral("The recording %1 was interrupted and has been repaired.").arg(PrintablePath(file)));
}

std::optional<QString> Recorder::NewFile()
{
    const std::optional<std::uint64_t> free = FreeBytesAvailable(m_folder);
    if (!EnoughSpaceToRecord(free)) {
        qCWarning(lcMainWindow).noquote() << "recording not started:" << *free << "bytes free for"
                                          << PrintablePath(m_folder) << ", fewer than" << kRecordingReserveBytes;
        m_tell(kLowSpace);
        return std::nullopt;
    }
    // A photo's name is never a video's: no name to share.
    return NewFileName(m_folder, QStringLiteral("video_"), QStringLiteral(".avi"), QStringLiteral("video"), {}, m_tell);
}

bool Recorder::Start(const QString& path, const QString& micSource, const QString& micName)
{
    // The microphone chosen since the preview started is the one recorded.
    m_graph.microphone = micSource;
    m_micName = micSource.isEmpty() ? QString() : micName;
    QString why;
    const kinovo::Status status = kinovo::StartRecording(m_graph, path, &why);
    m_ticks = 0;
    m_startSeconds = MonotonicSeconds();
    m_file = path;
    if (status == kinovo::media::kOk) return true;
    if (why.isEmpty()) why = Reason(status);
    qCWarning(lcMainWindow).noquote() << Described(path) << "could not start:" << why;
    if (!FolderWritable(m_folder)) why = QStringLiteral("the folder %1 cannot be written").arg(PrintablePath(m_folder));
    m_tell(QStringLiteral("The recording could not be started: %1.").arg(why));
    return false;
}

void Recorder::Stop()
{
    // The camera goes on streaming; the file is finished in the background
    // and the window hears when it is complete.
    qCDebug(lcMainWindow).noquote() << Described(m_file) << "stopped; finishing the file";
    kinovo::StopRecording(
        m_graph, [this, window = m_window, file = m_file,
                  forSpace = std::exchange(m_stoppingForSpace, false)](const kinovo::media::RecordingResult& result) {
            if (window)
                Finished(file, result, forSpace);
            else
                qCInfo(lcMainWindow).noquote() << Described(file) << "finished after the window closed";
        });
    m_ticks = 0;
    m_photos.RecordingStopped();
}

void Recorder::Finished(const QString& file, const kinovo::media::RecordingResult& result, bool stoppedForSpace)
{
    qCDebug(lcMainWindow).noquote() << Described(file) << "finished:" << result.counters.framesWritten << "frames,"
                                    << result.counters.emptyFramesWritten << "empty," << result.counters.framesRepeated
                                    << "repeated, one per" << result.counters.frameIntervalUs << "us";
    QString why;
    if (result.error) {
        why = QString::fromStdString(result.error.message());
        qCWarning(lcMainWindow).noquote() << Described(file) << "ended with:" << why;
    }
    if (!FileExists(file)) {
        m_tell(QStringLiteral("The recording could not be saved: %1.")
                   .arg(result.error ? why : QStringLiteral("the camera delivered no picture")));
        return;
    }
    RevealFile(file);
    QStringList notes;
    // The writer finishes its file itself when a write fails; the user
    // must learn that the recording is shorter than the clock showed.
    // A disk that filled up after the stop for space was told already.
    if (result.error && !(stoppedForSpace && result.error == std::errc::no_space_on_device))
        notes << QStringLiteral("The recording stopped: %1. The file keeps what was recorded until then.").arg(why);
    // Stretches without a usable picture keep their time in the file (the
    // last picture stays); the user must learn how much of it there is.
    const kinovo::media::RecordingCounters& counters = result.counters;
    const std::int64_t damagedUs = counters.PictureDamagedUs();
    const std::int64_t missingUs = counters.PictureMissingUs() - damagedUs;
    if (missingUs >= kNoPictureWorthTellingUs) {
        qCWarning(lcMainWindow).noquote()
            << Described(file) << ": no picture from the camera for" << missingUs / 1000 << "ms";
        notes << QStringLiteral(
                     "The camera gave no picture for %1 of this recording; the recording shows its last "
                     "picture meanwhile.")
                     .arg(Seconds(missingUs));
    }
    if (const std::uint64_t damaged = counters.framesUnusable + counters.framesDamagedBeforeFile; damaged > 0) {
        qCWarning(lcMainWindow).noquote()
            << Described(file) << ":" << damaged << "damaged frames from the camera, left empty (" << damagedUs / 1000
            << "ms)";
        notes << QStringLiteral(
                     "%1 frames from the camera were damaged (%2 of the recording); the recording has an empty "
                     "frame in place of each.")
                     .arg(damaged)
                     .arg(Seconds(damagedUs));
    }
    if (const QString remark = SoundRemark(result.sound); !remark.isEmpty()) notes << remark;
    if (!notes.isEmpty()) m_tell(notes.join(QStringLiteral("\n\n")));
}

QString Recorder::SoundRemark(const kinovo::media::SoundReport& sound) const
{
    if (!sound.recorded) return {};
    const QString mic = m_micName;
    if (sound.stoppedAt) {
        qCWarning(lcMainWindow).noquote()
            << Described(m_file) << ": microphone" << mic << "stopped after" << sound.stoppedAt->count() << "ms";
        QString text = QStringLiteral(
                           "The microphone %1 stopped at %2 of the recording; the rest of the recording "
                           "is silent.")
                           .arg(mic, RecordingMoment(*sound.stoppedAt));
        if (!sound.heard) text += QStringLiteral(" Until then it gave only silence; it may be muted.");
        return text;
    }
    if (sound.heard) return {};
    qCWarning(lcMainWindow).noquote() << Described(m_file) << ": microphone" << mic << "gave only silence";
    return QStringLiteral(
               "The microphone %1 recorded only silence; it may be muted. Check its mute switch and "
               "its volume.")
        .arg(mic);
}

bool Recorder::MicSilentNow() const
{
    return kinovo::RecordingSound(m_graph).silentNow;
}

std::uint32_t Recorder::ElapsedSeconds() const
{
    return static_cast<std::uint32_t>(MonotonicSeconds() - m_startSeconds);
}

Recorder::Tick Recorder::OnTick()
{
    ++m_ticks;
    // Counters the capture threads publish: no waiting here.
    if (kinovo::RecordingStatus(m_graph) < 0) {
        // The file was already finished by the writer (full disk, write
        // error); stopping now reports it and brings the preview back.
        return Tick::Stop;
    }
    if (m_ticks % 5 == 0) return Tick::Blink;
    if (const std::optional<std::uint64_t> free = FreeBytesAvailable(m_folder);
        // Read after the free space: the reserve only grows meanwhile, so
        // the sum is never less than what the stop gives back.
        !EnoughSpaceToRecord(free, kinovo::RecordingSpaceHeld(m_graph))) {
        qCWarning(lcMainWindow).noquote() << Described(m_file) << "stopped:" << *free << "bytes free, fewer than"
                                          << kRecordingReserveBytes << "with what the recording holds";
        m_stoppingForSpace = true;
        m_tell(kLowSpace);
        return Tick::Stop;
    }
    return Tick::GoesOn;
}
