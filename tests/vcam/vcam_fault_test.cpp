// A plain V4L2 client against cameras that fail from a given frame on (the
// profile's `fault` lines, profiles/faults.ini): frames before it are whole,
// from it on they fail the way UVC cameras do, and a fault keeps to the
// device's clock whatever the client does meanwhile.
#include "client.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <poll.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace vcamtest;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSlotUs = 10000;  // every camera of the profile runs at 100 fps

struct Frame {
    int err = 0;  // of VIDIOC_DQBUF; ETIME when nothing came in time
    v4l2_buffer buf{};
    std::vector<std::uint8_t> bytes;
};

// A stream from one node at 160x120; frames are copied out and their buffers queued again.
class Stream {
  public:
    Stream(int node, std::uint32_t fourcc) : fd_(openNode(node)) {
        EXPECT_TRUE(fd_) << "/dev/video" << node << ": " << std::strerror(errno);
        format_ = setFormat(fd_.get(), fourcc, 160, 120);
        bufs_.emplace(fd_.get(), 4);
        start();
    }
    ~Stream() { streamOff(fd_.get()); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void start() {
        bufs_->queueAll();
        EXPECT_EQ(streamOn(fd_.get()), 0);
    }
    void stop() { EXPECT_EQ(streamOff(fd_.get()), 0); }

    // Waits until the descriptor is readable, as a capture loop does, and dequeues.
    Frame next(std::chrono::milliseconds timeout = 2000ms) {
        Frame f;
        if (++reads_ > 200) {  // a test's loop that never ends fails instead
            ADD_FAILURE() << "more reads than any test needs";
            f.err = ENOBUFS;
            return f;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready == 0) {
            f.err = ETIME;
            return f;
        }
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(p.revents, POLLIN);
        f.err = dequeue(fd_.get(), f.buf);
        if (f.err == 0) {
            const std::uint8_t* data = bufs_->data(f.buf.index);
            f.bytes.assign(data, data + f.buf.bytesused);
            EXPECT_EQ(bufs_->queue(f.buf.index), 0);
        }
        return f;
    }

    std::uint32_t fourcc() const { return format_.fmt.pix.pixelformat; }
    std::uint32_t sizeImage() const { return format_.fmt.pix.sizeimage; }

  private:
    Fd fd_;
    v4l2_format format_{};
    std::optional<Buffers> bufs_;
    int reads_ = 0;
};

bool decodesAs160x120(const std::vector<std::uint8_t>& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    const bool ok =
        tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &cs) == 0;
    tjDestroy(tj);
    return ok && w == 160 && h == 120;
}

// The mean difference of each byte from the same component one pixel pair on:
// small for a picture, about 85 for noise.
double roughness(const std::vector<std::uint8_t>& raw) {
    double sum = 0;
    for (std::size_t i = 0; i + 4 < raw.size(); ++i) sum += std::abs(raw[i] - raw[i + 4]);
    return raw.size() > 4 ? sum / static_cast<double>(raw.size() - 4) : 0;
}

// What a client can tell of a frame: "whole", "empty", "truncated" or
// "garbage", and ", flagged" when it carries V4L2_BUF_FLAG_ERROR.
std::string classify(const Stream& s, const Frame& f) {
    if (f.err) return std::string("no frame: ") + std::strerror(f.err);
    const auto& b = f.bytes;
    std::string what;
    if (b.empty()) {
        what = "empty";
    } else if (s.fourcc() == V4L2_PIX_FMT_MJPEG) {
        const bool soi = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
        const bool eoi = b.size() >= 4 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
        if (!soi)
            what = decodesAs160x120(b) ? "a JPEG without its start" : "garbage";
        else if (!eoi)
            what = "truncated";
        else
            what = decodesAs160x120(b) ? "whole" : "undecodable";
    } else if (b.size() < s.sizeImage()) {
        what = "truncated";
    } else {
        what = roughness(b) > 40 ? "garbage" : "whole";
    }
    return f.buf.flags & V4L2_BUF_FLAG_ERROR ? what + ", flagged" : what;
}

// The node's `fault` lines of the log.
std::vector<std::string> faultLines(const LogMark& mark, int node) {
    const std::string prefix = "video" + std::to_string(node) + " fault ";
    std::vector<std::string> out;
    for (const auto& line : mark.lines())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace

// --- frames that come damaged ----------------------------------------------------

struct KindCase {
    int node;
    std::uint32_t fourcc;
    const char* kind;
    const char* seen;  // by classify()
};

class DamagedFrames : public ::testing::TestWithParam<KindCase> {};

TEST_P(DamagedFrames, ComeFromTheFifthFrameOnWithTheirNumbers) {
    const KindCase& c = GetParam();
    const LogMark mark;
    Stream s(c.node, c.fourcc);
    int before = 0, from = 0;
    std::optional<std::uint32_t> last;
    while (from < 4) {
        const Frame f = s.next();
        ASSERT_EQ(f.err, 0) << std::strerror(f.err);
        const bool faulty = f.buf.sequence >= 5;
        EXPECT_EQ(classify(s, f), faulty ? c.seen : "whole") << "frame " << f.buf.sequence;
        if (last) {
            EXPECT_GT(f.buf.sequence, *last);
        }
        last = f.buf.sequence;
        ++(faulty ? from : before);
    }
    EXPECT_GT(before, 0);
    const std::string node = "video" + std::to_string(c.node);
    // Begins once; no line per frame, however long the fault lasts.
    EXPECT_EQ(faultLines(mark, c.node), std::vector<std::string>{node + " fault " + c.kind + " begins"});
    for (const auto& line : mark.lines()) EXPECT_EQ(line.find(" damage "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFrames,
                         ::testing::Values(KindCase{4, V4L2_PIX_FMT_YUYV, "empty", "empty"},
                                           KindCase{5, V4L2_PIX_FMT_MJPEG, "error", "whole, flagged"},
                                           KindCase{6, V4L2_PIX_FMT_MJPEG, "truncated", "truncated"},
                                           KindCase{7, V4L2_PIX_FMT_YUYV, "truncated", "truncated"},
                                           KindCase{8, V4L2_PIX_FMT_MJPEG, "garbage", "garbage"},
                                           KindCase{9, V4L2_PIX_FMT_YUYV, "garbage", "garbage"}));

TEST(Faults, WindowsOfOneCameraAreSeparate) {
    const LogMark mark;
    Stream s(10, V4L2_PIX_FMT_YUYV);
    // error 2 30, empty 6 30: three frames each, on the frames' own clock.
    const std::vector<std::string> expected{"whole",          "whole", "whole, flagged", "whole, flagged",
                                            "whole, flagged", "whole", "empty",          "empty",
                                            "empty",          "whole", "whole"};
    for (;;) {
        const Frame f = s.next();
        ASSERT_EQ(f.err, 0) << std::strerror(f.err);
        if (f.buf.sequence >= expected.size()) break;
        EXPECT_EQ(classify(s, f), expected[f.buf.sequence]) << "frame " << f.buf.sequence;
    }
    EXPECT_EQ(faultLines(mark, 10),
              (std::vector<std::string>{"video10 fault error begins", "video10 fault error ends",
                                        "video10 fault empty begins", "video10 fault empty ends"}));
}

TEST(Faults, FramesAreCountedOverTheDevicesLifeNotPerStream) {
    std::uint32_t slots = 0;  // of the first stream, at least
    {
        Stream s(11, V4L2_PIX_FMT_YUYV);
        for (int i = 0; i < 2; ++i) {
            const Frame f = s.next();
            ASSERT_EQ(f.err, 0) << std::strerror(f.err);
            EXPECT_EQ(classify(s, f), "whole");
            slots = f.buf.sequence + 1;
        }
    }  // STREAMOFF and close
    Stream again(11, V4L2_PIX_FMT_YUYV);
    std::optional<std::uint32_t> firstEmpty;
    for (int i = 0; i < 10; ++i) {
        const Frame f = again.next();
        ASSERT_EQ(f.err, 0) << std::strerror(f.err);
        const std::string what = classify(again, f);
        if (!firstEmpty && what == "empty") firstEmpty = f.buf.sequence;
        EXPECT_EQ(what, firstEmpty ? "empty" : "whole") << "frame " << f.buf.sequence;
    }
    ASSERT_TRUE(firstEmpty);
    EXPECT_LE(*firstEmpty, 8 - slots);  // frame 8 of the device, not of this stream
}

// --- frames that do not come ------------------------------------------------------

TEST(Faults, EioFailsEveryDequeueOfAFrameUntilItEnds) {
    const LogMark mark;
    Stream s(3, V4L2_PIX_FMT_MJPEG);  // eio 5 100
    Frame f;
    int whole = 0, failed = 0;
    while ((f = s.next()).err == 0) {
        EXPECT_LT(f.buf.sequence, 5u);
        EXPECT_EQ(classify(s, f), "whole");
        ++whole;
    }
    // The descriptor polls readable, as for a frame, and every dequeue fails.
    for (; f.err == EIO; f = s.next()) ++failed;
    ASSERT_EQ(f.err, 0) << std::strerror(f.err);
    EXPECT_GT(whole, 0);
    EXPECT_GT(failed, 0);
    EXPECT_GE(f.buf.sequence, 15u);  // the ten frames of the fault are lost, numbers and all
    EXPECT_EQ(classify(s, f), "whole");
    EXPECT_EQ(faultLines(mark, 3), (std::vector<std::string>{"video3 fault eio begins", "video3 fault eio ends"}));
}

TEST(Faults, TimedStallEndsAndFramesComeAgain) {
    const LogMark mark;
    Stream s(0, V4L2_PIX_FMT_YUYV);  // stall 5 600
    std::int64_t endUs = 0;          // by the frames' own times: the stall begins when frame 5 falls due
    Frame f;
    while ((f = s.next()).err == 0 && f.buf.sequence < 5) {
        EXPECT_EQ(classify(s, f), "whole");
        endUs = usOf(f.buf) + (5 - static_cast<std::int64_t>(f.buf.sequence)) * kSlotUs + 600000;
    }
    ASSERT_EQ(f.err, 0) << std::strerror(f.err);
    ASSERT_GT(endUs, 0);
    EXPECT_GE(usOf(f.buf), endUs);
    EXPECT_LT(usOf(f.buf), endUs + 200000);
    EXPECT_GE(f.buf.sequence, 65u);  // the 60 frames that did not come are lost, numbers and all
    EXPECT_EQ(classify(s, f), "whole");
    for (int i = 0; i < 3; ++i) {
        f = s.next();
        ASSERT_EQ(f.err, 0) << std::strerror(f.err);
        EXPECT_EQ(classify(s, f), "whole");
    }
    EXPECT_EQ(faultLines(mark, 0), (std::vector<std::string>{"video0 fault stall begins", "video0 fault stall ends"}));
}

TEST(Faults, StallForGoodOutlastsStreamoffAndReopening) {
    const LogMark mark;
    {
        Stream s(1, V4L2_PIX_FMT_YUYV);  // stall 3
        Frame f;
        while ((f = s.next(250ms)).err == 0) EXPECT_LT(f.buf.sequence, 3u);
        EXPECT_EQ(f.err, ETIME);
        ASSERT_EQ(faultLines(mark, 1), std::vector<std::string>{"video1 fault stall begins"});
        s.stop();
        s.start();
        EXPECT_EQ(s.next(250ms).err, ETIME);
    }
    Stream again(1, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(again.next(250ms).err, ETIME);
    EXPECT_EQ(faultLines(mark, 1), std::vector<std::string>{"video1 fault stall begins"});
}

TEST(Faults, ReopeningDoesNotCutATimedStallShort) {
    const LogMark mark;
    std::int64_t endUs = 0;
    {
        Stream s(2, V4L2_PIX_FMT_YUYV);  // stall 3 800
        Frame f;
        while ((f = s.next(250ms)).err == 0) {
            ASSERT_LT(f.buf.sequence, 3u);
            endUs = usOf(f.buf) + (3 - static_cast<std::int64_t>(f.buf.sequence)) * kSlotUs + 800000;
        }
        ASSERT_EQ(f.err, ETIME);
        ASSERT_GT(endUs, 0);
    }  // closed in the middle of the stall
    ASSERT_LT(monotonicUs() + 100000, endUs) << "too slow to reopen before the stall ends";
    Stream again(2, V4L2_PIX_FMT_YUYV);
    const Frame f = again.next(3000ms);
    ASSERT_EQ(f.err, 0) << std::strerror(f.err);
    EXPECT_GE(usOf(f.buf), endUs);
    EXPECT_LT(usOf(f.buf), endUs + 200000);  // nor made longer
    EXPECT_GT(f.buf.sequence, 0u);           // the new stream's first frames fell in the stall
    EXPECT_EQ(classify(again, f), "whole");
    EXPECT_EQ(faultLines(mark, 2), (std::vector<std::string>{"video2 fault stall begins", "video2 fault stall ends"}));
}
