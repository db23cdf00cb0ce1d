#include "platform/BatchedIo.h"

#include <cerrno>
#include <cstring>
#include <liburing.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A request's user data: the slot, with this bit for a read.
constexpr uint64_t kReadTag = uint64_t(1) << 32;
constexpr unsigned kRingEntries = 2 * CPlatformBatchedIo::kSlots;

} // namespace

CPlatformBatchedIo::CPlatformBatchedIo(bool useRing) : m_Writes(std::make_unique<CWrite[]>(kSlots)) {
    if (!useRing)
        return;
    m_Ring = std::make_unique<io_uring>();
    if (io_uring_queue_init(kRingEntries, m_Ring.get(), 0) != 0)
        m_Ring.reset();
}

CPlatformBatchedIo::~CPlatformBatchedIo() {
    Flush();
    if (m_Ring)
        io_uring_queue_exit(m_Ring.get());
}

void CPlatformBatchedIo::QueueWrite(int fd, const uint8_t* frame, uint32_t length, uint64_t* failed,
                                    const uint8_t* head, uint32_t headLength) {
    if (length + headLength > kFrameRoom) {
        ++*failed;
        return;
    }
    if (!m_Ring) {
        iovec iov[2] = {{const_cast<uint8_t*>(head), headLength}, {const_cast<uint8_t*>(frame), length}};
        if (writev(fd, headLength ? iov : iov + 1, headLength ? 2 : 1) != ssize_t(length + headLength))
            ++*failed;
        return;
    }
    if (m_Queued == kSlots)
        Flush();
    CWrite& w = m_Writes[m_Queued];
    w.m_Length = length + headLength;
    w.m_Failed = failed;
    w.m_Answered = false;
    if (headLength)
        memcpy(w.m_Data, head, headLength);
    memcpy(w.m_Data + headLength, frame, length);
    io_uring_sqe* sqe = io_uring_get_sqe(m_Ring.get());
    io_uring_prep_write(sqe, fd, w.m_Data, w.m_Length, 0);
    io_uring_sqe_set_data64(sqe, uint64_t(m_Queued));
    ++m_Queued;
    ++m_Prepared;
}

void CPlatformBatchedIo::Flush() {
    if (m_Prepared)
        SubmitAndReap(nullptr);
}

int CPlatformBatchedIo::ReadFrames(int fd, uint8_t (*buffers)[kFrameRoom], uint32_t* lengths, int count) {
    uint8_t* each[kSlots];
    for (int i = 0; i < count && i < kSlots; ++i)
        each[i] = buffers[i];
    return ReadFrames(fd, each, kFrameRoom, lengths, count);
}

int CPlatformBatchedIo::ReadFrames(int fd, uint8_t* const* buffers, uint32_t room, uint32_t* lengths,
                                   int count) {
    if (count > kSlots)
        count = kSlots;
    if (!m_Ring || m_ReadsByCall) {
        Flush();
        int n = 0;
        while (n < count) {
            ssize_t got = read(fd, buffers[n], room);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && n == 0)
                    return -1;
                break;
            }
            lengths[n++] = uint32_t(got);
        }
        return n;
    }
    // A read that finds nothing completes at once with EAGAIN (the ring would
    // otherwise wait for a frame, whatever the descriptor's flags); the reads
    // run in order, so the frames come in order.
    int results[kSlots];
    for (int i = 0; i < count; ++i) {
        io_uring_sqe* sqe = io_uring_get_sqe(m_Ring.get()); // the ring has room for kSlots writes and reads
        io_uring_prep_read(sqe, fd, buffers[i], room, 0);
        sqe->rw_flags = RWF_NOWAIT;
        io_uring_sqe_set_data64(sqe, kReadTag | uint64_t(i));
        results[i] = -EAGAIN;
        ++m_Prepared;
    }
    SubmitAndReap(results);
    if (results[0] == -EOPNOTSUPP || results[0] == -EINVAL) {
        // A kernel that cannot read this descriptor without waiting: it is
        // read by calls from now on.
        m_ReadsByCall = true;
        return ReadFrames(fd, buffers, room, lengths, count);
    }
    int n = 0;
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (results[i] <= 0) {
            failed = failed || (results[i] < 0 && results[i] != -EAGAIN && results[i] != -EINTR);
            continue;
        }
        // A frame that came after an earlier read found none moves up.
        if (n != i)
            memcpy(buffers[n], buffers[i], size_t(results[i]));
        lengths[n++] = uint32_t(results[i]);
    }
    return n == 0 && failed ? -1 : n;
}

void CPlatformBatchedIo::SubmitAndReap(int* reads) {
    int expected = m_Prepared;
    m_Prepared = 0;
    int ret;
    do
        ret = io_uring_submit_and_wait(m_Ring.get(), unsigned(expected));
    while (ret == -EINTR);
    bool broken = ret < 0;
    for (int done = 0; !broken && done < expected;) {
        io_uring_cqe* cqe;
        int wait = io_uring_wait_cqe(m_Ring.get(), &cqe);
        if (wait == -EINTR)
            continue;
        if (wait < 0) {
            broken = true;
            break;
        }
        uint64_t data = io_uring_cqe_get_data64(cqe);
        int res = cqe->res;
        io_uring_cqe_seen(m_Ring.get(), cqe);
        ++done;
        uint32_t slot = uint32_t(data);
        if (data & kReadTag) {
            if (reads && slot < uint32_t(kSlots))
                reads[slot] = res;
        } else if (slot < uint32_t(m_Queued)) {
            CWrite& w = m_Writes[slot];
            w.m_Answered = true;
            if (res != int(w.m_Length))
                ++*w.m_Failed;
        }
    }
    if (broken) {
        // The ring cannot be trusted with further requests: what it did not
        // answer counts as failed, and from now on every frame is a call.
        for (int i = 0; i < m_Queued; ++i)
            if (!m_Writes[i].m_Answered)
                ++*m_Writes[i].m_Failed;
        io_uring_queue_exit(m_Ring.get());
        m_Ring.reset();
    }
    m_Queued = 0;
}
