// Recordings: the free-space guard and a free file name at the start, the
// camera's stream and the chosen microphone into an AVI file, the stop
// with the file finished in the background and the user told how it went,
// and the repair of recordings that a crash cut short.
#pragma once

#include "capture/capture_graph.h"
#include "photos.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class Recorder {
public:
    // News of finished files reaches `window` while it exists; `tell` shows
    // the user an "Attention" message.
    Recorder(QWidget* window, kinovo::CCaptureGraph& graph, Photos& photos, std::function<void(const QString&)> tell);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Recordings of the folder cut short by a crash are repaired off the
    // window's thread; ReportRepairs tells the user once it is done.
    void StartRepairs();
    void ReportRepairs();
    // An unfinished repair is done at the next start.
    void StopRepairs();

    // The file for a new recording; none (the user told why) when there is
    // not enough space or no free name.
    std::optional<QString> NewFile();
    // Records into `path` from the graph's camera and the microphone
    // (none: without sound); false (the user told why) when it cannot.
    bool Start(const QString& path, const QString& micSource, const QString& micName);
    // The file is finished in the background and the user hears how it went.
    void Stop();

    enum class Tick { GoesOn, Blink, Stop };
    // A tick of the window's clock while recording: the Record button
    // blinks every fifth; Stop when the recording must end (the writer
    // failed, or space runs out, which the user is told).
    Tick OnTick();
    // Whether the microphone gives only silence right now.
    bool MicSilentNow() const;
    std::uint32_t ElapsedSeconds() const;
    const QString& Folder() const { return m_folder; }

private:
    // `stoppedForSpace`: the free-space guard stopped it and has told so.
    void Finished(const QString& file, const kinovo::media::RecordingResult& result, bool stoppedForSpace);
    // What the user should know about the recording's sound, or nothing.
    QString SoundRemark(const kinovo::media::SoundReport& sound) const;

    QPointer<QWidget> m_window;
    kinovo::CCaptureGraph& m_graph;
    Photos& m_photos;
    std::function<void(const QString&)> m_tell;
    QString m_folder;
    QString m_file;
    QString m_micName;
    std::int64_t m_startSeconds = 0;
    unsigned m_ticks = 0;
    bool m_stoppingForSpace = false;
    std::mutex m_repairMutex;
    std::optional<QStringList> m_repaired; // the files repaired, once the repair is done
    std::jthread m_repairThread;           // last: stopped and joined before the rest goes
};
