/*
 * Turns camera formats into a sorted mode list and labels each mode. A size in
 * ResolutionBadgeTable takes its row's badge; any other size falls back to SizeClassOf and
 * AspectText. A mode's size goes through DisplayedPictureSize and then FitWindowToScreen, and
 * ButtonRects lays the buttons out on the resulting window. SignalWatch keeps a deque of
 * cumulative frame counts, and Update expects nowMs never to go back. The recording helpers cover
 * the clock text, the free-space rule and today's date.
 */
#include "modes.h"

#include "platform/media/pixel_formats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <numeric>

using kinovo::VideoFormat;
namespace media = kinovo::media;

int BadgeRow(int width, int height)
{
    for (std::size_t row = 0; row < ResolutionBadgeTable.size(); ++row)
        if (ResolutionBadgeTable[row].width == width && ResolutionBadgeTable[row].height == height)
            return static_cast<int>(row);
    return -1;
}

int SizeClassOf(int width, int height)
{
    // The 16:9 width that the picture's long or short side reaches, times 9;
    // an upright picture counts as its landscape twin.
    const std::int64_t longSide = std::max(width, height), shortSide = std::min(width, height);
    const std::int64_t reach = std::max(longSide * 9, shortSide * 16);
    // Counts down to index 1 and stops there, because class 0 ("SD", width 0) is the fallback.
    // Example: 1440 x 1080 gives reach max(12960, 17280) = 17280, which equals 1920*9, so the
    // result is index 2, FHD.
    for (std::size_t c = SizeClassTable.size(); c-- > 1;)
        if (reach >= std::int64_t{SizeClassTable[c].width} * 9) return static_cast<int>(c);
    return 0;
}

bool IsWidePicture(int width, int height)
{
    // 3:2 is the threshold. Example: 1500 x 1000 gives 3000 >= 3000, so it counts as wide.
    return std::int64_t{width} * 2 >= std::int64_t{height} * 3;
}

int BadgeIndex(int width, int height)
{
    if (const int row = BadgeRow(width, height); row >= 0) return row;
    // Sizes outside the table map to indices after all table rows. Example: 3840 x 2160 gives 9 +
    // 2*4 + 1 = 18.
    return static_cast<int>(ResolutionBadgeTable.size()) + 2 * SizeClassOf(width, height) +
           (IsWidePicture(width, height) ? 1 : 0);
}

QString AspectText(int width, int height)
{
    if (width <= 0 || height <= 0) return {};
    const int g = std::gcd(width, height);
    const int a = width / g, b = height / g;
    // Checked before the small-terms case so that 8:5 reads "16:10". Example: 1280 x 800 reduces
    // to 8:5.
    if (a == 8 && b == 5) return QStringLiteral("16:10");
    if (a <= 32 && b <= 32) return QStringLiteral("%1:%2").arg(a).arg(b);
    // Sizes rounded to even numbers, as 854 x 480, keep their usual name.
    struct Usual {
        int a, b;
        const char* text;
    };
    constexpr Usual usual[] = {{16, 9, "16:9"}, {4, 3, "4:3"}, {16, 10, "16:10"}, {5, 4, "5:4"}, {3, 2, "3:2"}};
    // Example: 854 x 480 reduces to 427:240, so its ratio 1.779 is compared with 16:9 (1.778)
    // instead. 2560 x 1080 reduces to 64:27 and matches no usual aspect, so it reads "2.37:1".
    const double ratio = static_cast<double>(width) / height;
    for (const Usual& u : usual)
        if (std::abs(ratio / (static_cast<double>(u.a) / u.b) - 1) <= 0.01) return QLatin1String(u.text);
    return QStringLiteral("%1:1").arg(ratio, 0, 'f', 2);
}

int SubtypeRank(std::uint32_t subtype)
{
    return media::stream::ModeRank(subtype);
}

bool IsLargerMode(const VideoFormat& a, const VideoFormat& b)
{
    return a.width > b.width || (a.width == b.width && a.height > b.height);
}

std::vector<VideoFormat> BuildModeList(const std::vector<VideoFormat>& formats)
{
    std::vector<VideoFormat> modes;
    for (const VideoFormat& f : formats) {
        // Zero-sized formats and those below 25 fps never become modes.
        if (f.width <= 0 || f.height <= 0 || f.maxFps < 25) continue;
        const auto same = std::find_if(modes.begin(), modes.end(), [&f](const VideoFormat& m) {
            return m.width == f.width && m.height == f.height;
        });
        // A format replaces the stored one only on a strictly lower rank, so among equal ranks the
        // earliest format stays.
        if (same == modes.end())
            modes.push_back(f);
        else if (SubtypeRank(f.subtype) < SubtypeRank(same->subtype))
            *same = f;
    }
    // Sizes are unique, so the order is total.
    std::sort(modes.begin(), modes.end(), IsLargerMode);
    return modes;
}

QString ModeEntryText(const VideoFormat& mode)
{
    // Only %1 and %2 are filled here; the later two-argument arg fills the remaining %3 and %4.
    const QString text = QStringLiteral("%1 x %2 (%3), %4").arg(mode.width).arg(mode.height);
    if (const int row = BadgeRow(mode.width, mode.height); row >= 0) {
        const ResolutionBadge& b = ResolutionBadgeTable[static_cast<std::size_t>(row)];
        return text.arg(QLatin1String(b.aspect), QLatin1String(b.label));
    }
    const SizeClass& size = SizeClassTable[static_cast<std::size_t>(SizeClassOf(mode.width, mode.height))];
    return text.arg(AspectText(mode.width, mode.height), QLatin1String(size.label));
}

QSize DisplayedPictureSize(int modeWidth, int modeHeight)
{
    if (modeWidth >= 640) return {modeWidth, modeHeight};
    if (modeWidth <= 0 || modeHeight <= 0) return {640, 480};
    // 320 x 240 becomes 640 x 480, as it always did; 352 x 288 keeps its 11:9.
    return {640, static_cast<int>((std::int64_t{modeHeight} * 640 + modeWidth / 2) / modeWidth)};
}

QRect FitWindowToScreen(int w, int h, QSize screen)
{
    const double r = static_cast<double>(w) / h;
    double g = h;
    // Example: 1920 x 1080 on a 1920 x 1080 screen caps g at 864. The width r*g is then 1536,
    // which is exactly 80 % of 1920, so that cap leaves it unchanged. The window comes out at 207,
    // 108, 1566 x 894.
    if (g > 0.8 * screen.height()) g = 0.8 * screen.height();
    if (r * g > 0.8 * screen.width()) g = 0.8 * screen.width() / r;
    const int shownH = static_cast<int>(g);
    const int shownW = static_cast<int>(r * g);
    const int left = (screen.width() - shownW + 30) / 2;
    const int top = (screen.height() - shownH + 30) / 2;
    return {left, top, shownW + 30, shownH + 30};
}

QRect InitialWindowRect(QSize screen)
{
    const int left = (screen.width() - 610) / 2;
    const int top = (screen.height() - 450) / 2;
    return {left, top, 670, 510};
}

QRect InnerRect(const QRect& window)
{
    return window.adjusted(15, 15, -15, -15);
}

std::array<QRect, ButtonCount> ButtonRects(int W, int H, bool modeShown)
{
    // Every button is a 32-pixel square.
    const auto square = [](int left, int top) { return QRect(left, top, 32, 32); };
    std::array<QRect, ButtonCount> rc{};
    rc[About] = square(22, H - 58);
    rc[Photo] = square(W - 142, H - 56);
    rc[Record] = square(W - 90, H - 56);
    rc[Close] = square(W - 53, 23);
    rc[Settings] = square(29, 23);
    rc[Mode] = square(W - 250, H - 54);
    // With the Mode button hidden, Camera takes Mode's square.
    rc[Camera] = modeShown ? square(W - 290, H - 54) : rc[Mode];
    rc[Microphone] = square(W - 210, H - 54);
    return rc;
}

PictureSignal SignalWatch::Update(std::int64_t nowMs, std::uint64_t whole, std::uint64_t damaged)
{
    // Counts that fall below the last sample mean a new stream, so all history is dropped.
    if (!m_samples.empty() && (whole < m_samples.back().whole || damaged < m_samples.back().damaged)) Reset();
    if (m_samples.empty()) {
        // The first sample starts both clocks, so a fresh stream gets kFirstFrameMs before it
        // reads as None.
        m_lastFrameMs = m_lastWholeMs = nowMs;
        m_anyFrame = whole + damaged > 0;
    } else {
        const Sample& last = m_samples.back();
        if (whole > last.whole) m_lastWholeMs = nowMs;
        if (whole + damaged > last.whole + last.damaged) {
            m_lastFrameMs = nowMs;
            m_anyFrame = true;
        }
    }
    m_samples.push_back({nowMs, whole, damaged});
    while (m_samples.size() > 1 && m_samples[1].atMs <= nowMs - kSpanMs) m_samples.pop_front();
    const std::uint64_t frames = framesInSpan(), bad = damagedInSpan();
    // Hysteresis example with 10 frames: 6 damaged switches the damaged state on (12 > 10). It
    // stays on at 4 damaged (20 >= 20) and goes off at 3 (15 < 20).
    if (frames < kFewestFrames)
        m_majorityDamaged = false;
    else if (!m_majorityDamaged)
        m_majorityDamaged = bad * 2 > frames;
    else
        m_majorityDamaged = bad * 5 >= frames * 2;
    const std::int64_t silentMs = nowMs - m_lastFrameMs;
    if (silentMs >= (m_anyFrame ? kNothingMs : kFirstFrameMs))
        m_state = PictureSignal::None;
    else if (m_majorityDamaged || (m_lastFrameMs > m_lastWholeMs && nowMs - m_lastWholeMs >= kNothingMs))
        m_state = PictureSignal::Damaged;
    else
        m_state = PictureSignal::Live;
    return m_state;
}

void SignalWatch::Reset()
{
    // m_lastFrameMs and m_lastWholeMs are not cleared, because the next Update restarts them once
    // the deque is empty.
    m_samples.clear();
    m_anyFrame = false;
    m_majorityDamaged = false;
    m_state = PictureSignal::Live;
}

std::uint64_t SignalWatch::damagedInSpan() const
{
    return m_samples.empty() ? 0 : m_samples.back().damaged - m_samples.front().damaged;
}

std::uint64_t SignalWatch::framesInSpan() const
{
    // Both counts are cumulative, so the span's totals are the differences between its newest and
    // oldest samples.
    return m_samples.empty() ? 0 : damagedInSpan() + m_samples.back().whole - m_samples.front().whole;
}

std::int64_t MonotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString ClockText(std::uint32_t e)
{
    // Example: 3725 s reads "01:02:05", and 360000 s reads "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(e / 3600, 2, 10, QLatin1Char('0'))
        .arg((e / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(e % 60, 2, 10, QLatin1Char('0'));
}

bool EnoughSpaceToRecord(std::optional<std::uint64_t> availableBytes, std::uint64_t heldBytes)
{
    // A failed query never prevents or stops a recording.
    if (!availableBytes) return true;
    // The first test comes first so that the subtraction cannot wrap below zero. Example: 30 MB
    // held needs only 70 MB available.
    return heldBytes >= kRecordingReserveBytes || *availableBytes >= kRecordingReserveBytes - heldBytes;
}

DatedName TodaysName()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    // tm_mon counts from 0 and tm_year from 1900, so both are shifted to calendar values.
    return {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}
