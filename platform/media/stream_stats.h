#pragma once

// The counters of the stream layer's writer and camera capture, which a
// capture session reports to its callers (CaptureStats).

#include <cstddef>
#include <cstdint>

namespace kinovo::media::stream {

// What an AviWriter has done so far.
struct AviWriterStats {
  // Slots with a picture: every frame that found a slot and could be
  // used, plus the slots before the first picture, which repeat it.
  // Without a write error, framesWritten == framesRepeated + frames
  // accepted by PushVideo - framesDiscarded - framesUnusable.
  std::uint64_t framesWritten = 0;
  std::uint64_t framesRepeated = 0;  // of these, the slots before the first picture
  std::uint64_t emptyFramesWritten =
      0;                              // slots without one (camera gaps, padding, unusable frames)
  std::uint64_t framesDiscarded = 0;  // before the start, after the end, or a second one for a slot
  std::uint64_t framesUnusable =
      0;  // raw frames of the wrong size, damaged Motion-JPEG (written as empty)
  std::uint64_t queueOverflows = 0;        // frames or chunks refused because the queue was full
  std::uint64_t audioFramesWritten = 0;    // sample frames in the file
  std::uint64_t audioFramesInserted = 0;   // of these, repeated samples and silence
  std::uint64_t audioLeadingSilence = 0;   // of these, silence before the microphone's first sample
  std::uint64_t audioSilenceInserted = 0;  // and silence where it gave nothing later on
  std::uint64_t audioGaps = 0;             // places such silence went in
  std::uint64_t audioFramesDropped = 0;    // input sample frames left out to keep in step
  std::uint64_t audioChunksRejected = 0;   // chunks in another rate or channel count
  std::size_t queueBytes = 0;
  std::size_t queueHighWater = 0;
  // The file's time zero on CLOCK_MONOTONIC, the capture time its first
  // slot stands for: the start moved by less than half a frame onto the
  // camera's frame times.
  std::int64_t zeroUs = 0;
  // The index and headers are written: after a failure at once, else by Close().
  bool finished = false;
};

// What a V4l2Capture has seen so far.
struct V4l2CaptureStats {
  std::uint64_t framesDelivered = 0;
  // Frames the camera failed to deliver, counted from gaps in the
  // driver's sequence numbers.
  std::uint64_t framesMissed = 0;
  // Frames the driver flagged as damaged (or empty); not delivered.
  std::uint64_t framesCorrupt = 0;
  // Silences of more than a few frame periods without an error (each
  // counted once, however long).
  std::uint64_t stalls = 0;
  // VIDIOC_DQBUF/VIDIOC_QBUF failures that were retried (a USB hiccup).
  std::uint64_t transientErrors = 0;
  // Times the stream was started anew because no frame came for a while.
  std::uint64_t restarts = 0;

  // Adds another stream's counts, for totals over several streams.
  V4l2CaptureStats& operator+=(const V4l2CaptureStats& other) {
    framesDelivered += other.framesDelivered;
    framesMissed += other.framesMissed;
    framesCorrupt += other.framesCorrupt;
    stalls += other.stalls;
    transientErrors += other.transientErrors;
    restarts += other.restarts;
    return *this;
  }
};

}  // namespace kinovo::media::stream
