// The steps of a plain V4L2 capture client, for the tests that stream from
// the virtual camera.
#pragma once

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vcamtest {

// Builds the path /dev/video<n> and wraps the raw descriptor from open in an Fd. Callers test the
// Fd for truth and read errno when it is false.
inline Fd openNode(int n, int flags = O_RDWR) { return Fd(::open(("/dev/video" + std::to_string(n)).c_str(), flags)); }

// Fills in only the capture type, fourcc, width and height. The driver writes its answer back into
// the returned struct: the snapped size, bytesperline and sizeimage. With err given, the error
// number is handed to the caller instead of being checked, so a test can expect EBUSY.
inline v4l2_format setFormat(int fd, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h, int* err = nullptr) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.width = w;
    f.fmt.pix.height = h;
    const int e = xioctl(fd, VIDIOC_S_FMT, &f);
    if (err)
        *err = e;
    else
        EXPECT_EQ(e, 0) << std::strerror(e);
    return f;
}

// Returns CLOCK_MONOTONIC in microseconds, the clock that buffers flagged TIMESTAMP_MONOTONIC use,
// so the two compare directly. For example, 2 s and 500000 ns give 2000500.
inline std::int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Puts a buffer's timeval on the same microsecond scale as monotonicUs.
inline std::int64_t usOf(const v4l2_buffer& b) { return b.timestamp.tv_sec * 1000000LL + b.timestamp.tv_usec; }

// Memory-mapped buffers of one open file; unmaps them and frees them on the way out.
class Buffers {
  public:
    // The driver may grant a different number of buffers than asked for, so the loop uses rb.count
    // as returned. Each buffer is mapped at the offset QUERYBUF reports. Failures are recorded as
    // test failures, not thrown, so a MAP_FAILED entry can stay in maps_.
    Buffers(int fd, std::uint32_t count) : fd_(fd) {
        v4l2_requestbuffers rb{};
        rb.count = count;
        rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rb.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(xioctl(fd, VIDIOC_REQBUFS, &rb), 0);
        for (std::uint32_t i = 0; i < rb.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            EXPECT_EQ(xioctl(fd, VIDIOC_QUERYBUF, &b), 0);
            void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            EXPECT_NE(p, MAP_FAILED);
            maps_.emplace_back(static_cast<std::uint8_t*>(p), b.length);
        }
    }
    // Unmaps first, then frees the buffers with REQBUFS count 0. Entries whose mapping failed are
    // skipped.
    ~Buffers() {
        for (auto& [p, len] : maps_)
            if (p != MAP_FAILED) ::munmap(p, len);
        v4l2_requestbuffers rb{};
        rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rb.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_, VIDIOC_REQBUFS, &rb);  // may fail after an unplug; nothing to do then
    }
    std::size_t size() const { return maps_.size(); }
    const std::uint8_t* data(std::uint32_t i) const { return maps_[i].first; }
    // Hands buffer i back to the driver and returns the error number, so each caller chooses how
    // strictly to check it.
    int queue(std::uint32_t i) const {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        return xioctl(fd_, VIDIOC_QBUF, &b);
    }
    void queueAll() const {
        for (std::uint32_t i = 0; i < size(); ++i) EXPECT_EQ(queue(i), 0);
    }

  private:
    int fd_;
    // Holds the mapping address and length of each buffer, at the position of its buffer index.
    std::vector<std::pair<std::uint8_t*, std::size_t>> maps_;
};

inline int streamOn(int fd) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return xioctl(fd, VIDIOC_STREAMON, &type);
}
inline int streamOff(int fd) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return xioctl(fd, VIDIOC_STREAMOFF, &type);
}
// Clears the whole struct before each call, so an index or flags from an earlier frame never go
// into DQBUF.
inline int dequeue(int fd, v4l2_buffer& b) {
    b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    return xioctl(fd, VIDIOC_DQBUF, &b);
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace vcamtest
