/*
 * Holds one constant table of every known pixel format, keyed by its V4L2 fourcc. The table gives
 * each format's frame layout, its AVI and FFmpeg identities, and its rank in the capture-mode
 * list. Each query function looks a code up with FindPixelFormat and reads or computes from that
 * row, so unknown codes get a neutral answer: false, none, a printed name, or the lowest
 * preference.
 */
#include "platform/media/pixel_formats.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdio>

namespace kinovo::media::stream {
namespace {

using namespace fourcc;
// Higher than every rank in the table (1 to 8), so formats without a preference sort after all
// ranked ones.
constexpr int kNoRank = 10;
// Marks coded formats, which have no raw FFmpeg picture to decode into.
constexpr int kNoPixels = AV_PIX_FMT_NONE;
// Marks formats the writer cannot store.
constexpr int kNotRecorded = AV_CODEC_ID_NONE;
// Raw pictures are stored uncompressed.
constexpr int kRaw = AV_CODEC_ID_RAWVIDEO;

// Ranks prefer uncompressed pictures, then Motion-JPEG, then MPEG.
constexpr std::array kTable{
    PixelFormat{kUYVY, "UYVY", Layout::Packed, 2, false, false, Fourcc('U', 'Y', 'V', 'Y'), 16,
                AV_PIX_FMT_UYVY422, kRaw, 1},
    PixelFormat{kYUYV, "YUY2", Layout::Packed, 2, false, false, Fourcc('Y', 'U', 'Y', '2'), 16,
                AV_PIX_FMT_YUYV422, kRaw, 2},
    PixelFormat{kYVU420, "YV12", Layout::Planar420, 0, true, false, Fourcc('Y', 'V', '1', '2'), 12,
                AV_PIX_FMT_YUV420P, kRaw, 3},
    PixelFormat{kYUV420, "IYUV", Layout::Planar420, 0, false, false, Fourcc('I', '4', '2', '0'), 12,
                AV_PIX_FMT_YUV420P, kRaw, 4},
    PixelFormat{kBGR32, "RGB32", Layout::Packed, 4, false, false, 0, 32, AV_PIX_FMT_BGR0, kRaw, 5},
    PixelFormat{kXBGR32, "RGB32", Layout::Packed, 4, false, false, 0, 32, AV_PIX_FMT_BGR0, kRaw, 5},
    PixelFormat{kBGR24, "RGB24", Layout::Packed, 3, false, false, 0, 24, AV_PIX_FMT_BGR24, kRaw, 6},
    PixelFormat{kMJPEG, "MJPG", Layout::Jpeg, 0, false, false, Fourcc('M', 'J', 'P', 'G'), 24,
                kNoPixels, AV_CODEC_ID_MJPEG, 7},
    PixelFormat{kJPEG, "MJPG", Layout::Jpeg, 0, false, false, Fourcc('M', 'J', 'P', 'G'), 24,
                kNoPixels, AV_CODEC_ID_MJPEG, 7},
    PixelFormat{kMPEG, "MPEG2_VIDEO", Layout::Coded, 0, false, false, 0, 0, kNoPixels, kNotRecorded,
                8},
    PixelFormat{kNV12, "NV12", Layout::SemiPlanar420, 0, false, false, Fourcc('N', 'V', '1', '2'),
                12, AV_PIX_FMT_NV12, kRaw, kNoRank},
    PixelFormat{kNV21, "NV21", Layout::SemiPlanar420, 0, true, false, Fourcc('N', 'V', '2', '1'),
                12, AV_PIX_FMT_NV21, kRaw, kNoRank},
    PixelFormat{kGREY, "GREY", Layout::Packed, 1, false, true, Fourcc('Y', '8', '0', '0'), 8,
                AV_PIX_FMT_GRAY8, kRaw, kNoRank},
    PixelFormat{kH264, "H264", Layout::Coded, 0, false, false, Fourcc('H', '2', '6', '4'), 24,
                kNoPixels, AV_CODEC_ID_H264, kNoRank},
    PixelFormat{kRGB24, "RGB3", Layout::Packed, 3, false, false, 0, 24, AV_PIX_FMT_RGB24,
                kNotRecorded, kNoRank},
    PixelFormat{kYVYU, "YVYU", Layout::Packed, 2, false, false, 0, 16, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kVYUY, "VYUY", Layout::Packed, 2, false, false, 0, 16, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kRGB565, "RGBP", Layout::Packed, 2, false, false, 0, 16, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kRGB555, "RGBO", Layout::Packed, 2, false, false, 0, 16, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kY16, "Y16", Layout::Packed, 2, false, true, 0, 16, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kRGB32, "RGB4", Layout::Packed, 4, false, false, 0, 32, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kXRGB32, "BX24", Layout::Packed, 4, false, false, 0, 32, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kABGR32, "AR24", Layout::Packed, 4, false, false, 0, 32, kNoPixels, kNotRecorded,
                kNoRank},
    PixelFormat{kARGB32, "BA24", Layout::Packed, 4, false, false, 0, 32, kNoPixels, kNotRecorded,
                kNoRank},
};

}  // namespace

const PixelFormat* FindPixelFormat(std::uint32_t code) {
  // Linear search that returns the first row with the code. A code listed twice only ever reaches
  // its first row.
  for (const PixelFormat& row : kTable) {
    if (row.fourcc == code) return &row;
  }
  return nullptr;
}

bool IsCompressed(std::uint32_t code) {
  const PixelFormat* f = FindPixelFormat(code);
  // Unknown codes count as uncompressed.
  return f && (f->layout == Layout::Jpeg || f->layout == Layout::Coded);
}

bool IsJpeg(std::uint32_t code) {
  const PixelFormat* f = FindPixelFormat(code);
  return f && f->layout == Layout::Jpeg;
}

std::optional<std::int64_t> FrameBytesByArithmetic(std::uint32_t code, std::int32_t width,
                                                   std::int32_t height) {
  const PixelFormat* f = FindPixelFormat(code);
  // Unknown formats and non-positive sizes give none rather than a byte count of zero or less.
  if (!f || width <= 0 || height <= 0) return std::nullopt;
  const std::int64_t w = width;
  const std::int64_t h = height;
  switch (f->layout) {
    // For example, YUYV at 640x480 with 2 bytes per pixel gives 614400.
    case Layout::Packed: return w * h * f->bytesPerPixel;
    case Layout::Planar420:
    // Luma is full size and the two chroma planes are a quarter each, with odd sides rounded up.
    // For example, 640x480 gives 307200 + 2×320×240 = 460800, and 641x481 gives 308321 + 2×321×241
    // = 463043.
    case Layout::SemiPlanar420: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case Layout::Jpeg:
    case Layout::Coded: break;
  }
  return std::nullopt;
}

std::string PixelFormatName(std::uint32_t code) {
  if (const PixelFormat* f = FindPixelFormat(code)) return f->name;
  std::string name;
  // Reads bytes low first, the order Fourcc packs them, so the characters come out as written.
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
    // Any unprintable byte makes the whole code print as eight hex digits instead.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return hex;
    }
    name.push_back(static_cast<char>(c));
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

int ModeRank(std::uint32_t code) {
  const PixelFormat* f = FindPixelFormat(code);
  // Unknown formats share kNoRank with known but unranked ones.
  return f ? f->modeRank : kNoRank;
}

}  // namespace kinovo::media::stream
