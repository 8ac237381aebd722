// A serving loop's way past a shortage of descriptors: what each accept failure asks, the rest of
// the listener, and the wait after a failed poll; with a real listener at this process's own
// descriptor limit.

#include "sarvo/base/listener_rest.hpp"
#include "sarvo/base/unique_fd.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sarvo {
namespace {

// Each errno maps to one of four answers: EAGAIN alone means the queue is empty, EINTR and
// ECONNABORTED mean accept can be called again at once, the shortages of descriptors, buffers or
// memory (and EPERM) ask for a rest, and EBADF, EINVAL and ENOTSOCK mean the listener itself is
// unusable.
TEST(AcceptFailure, EachErrorAsksWhatGetsTheLoopPastIt) {
    struct Case {
        int error;
        AcceptFailure expected;
    };
    for (const Case& c : std::vector<Case>{
             {EAGAIN, AcceptFailure::queue_empty},
             {EINTR, AcceptFailure::try_again},
             {ECONNABORTED, AcceptFailure::try_again},
             {EMFILE, AcceptFailure::rest},
             {ENFILE, AcceptFailure::rest},
             {ENOBUFS, AcceptFailure::rest},
             {ENOMEM, AcceptFailure::rest},
             {EPERM, AcceptFailure::rest},
             {EBADF, AcceptFailure::listener_gone},
             {EINVAL, AcceptFailure::listener_gone},
             {ENOTSOCK, AcceptFailure::listener_gone},
         }) {
        // The trace prints the errno number, so a failing row can be told from the others.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(accept_failure(c.error), c.expected);
    }
}

// poll_entry hands back the listener's descriptor while no rest is running and -1 during one; poll
// skips entries with a negative descriptor, so the listener drops out of the set without the set
// being rebuilt.
TEST(ListenerRest, LeavesTheListenerOutOfThePollSetForOneRestOnly) {
    using Clock = ListenerRest::Clock;
    const Clock::time_point start = Clock::now();
    ListenerRest rest;
    EXPECT_EQ(rest.poll_entry(7, start), 7);
    // Before begin there is no end time, so the loop has no rest deadline to wake for.
    EXPECT_FALSE(rest.ends());
    rest.begin(start);
    EXPECT_EQ(rest.ends(), start + ListenerRest::k_length);
    EXPECT_EQ(rest.poll_entry(7, start), -1);
    // One millisecond before the end the listener is still left out; at exactly start + k_length
    // it is back, so the end time itself counts as over.
    EXPECT_EQ(rest.poll_entry(7, start + ListenerRest::k_length - std::chrono::milliseconds(1)),
              -1);
    EXPECT_EQ(rest.poll_entry(7, start + ListenerRest::k_length), 7);
    // Asking for the entry at or past the end also clears the rest, so ends() is empty again and
    // no stale deadline keeps shortening the poll timeout.
    EXPECT_FALSE(rest.ends()) << "a rest that has ended still wakes the loop";
}

// rest_after_failed_poll returns true only when a stop request is waiting on the given descriptor;
// with -1 there is nothing to watch and with an empty pipe the wait runs out, and both give false.
TEST(ListenerRest, AFailedPollWaitsAndAStopRequestEndsTheWait) {
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    UniqueFd read_end(wake[0]);
    UniqueFd write_end(wake[1]);
    EXPECT_FALSE(rest_after_failed_poll(-1));
    EXPECT_FALSE(rest_after_failed_poll(read_end.get()));
    // One byte in the pipe is the stop request that ends the wait early.
    ASSERT_EQ(write(write_end.get(), "x", 1), 1);
    EXPECT_TRUE(rest_after_failed_poll(read_end.get()));
}

// A loopback listener with one connection in its queue, and the descriptors of both.
struct Queued {
    UniqueFd listener;
    UniqueFd client;
};

// The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname writes the
// chosen port back into address, which the client then connects to. Any failing step returns an
// empty Queued, and UniqueFd closes whatever was already opened.
Queued queue_one_connection() {
    Queued queued;
    queued.listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(queued.listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(queued.listener.get(), 4) != 0 ||
        getsockname(queued.listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return {};
    }
    // The client is blocking, so connect returns once the connection sits in the listener's
    // backlog of 4, where it waits until accept takes it.
    queued.client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(queued.client.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) {
        return {};
    }
    return queued;
}

// A soft limit of n allows descriptors 0 to n-1; with the limit at the larger of the two numbers,
// say 4 for listener 3 and client 4, accept has no free number if 0 to 3 are all in use and must
// fail.
TEST(ListenerRest, AnAcceptAtTheDescriptorLimitRestsAndTheConnectionIsTakenAfterIt) {
    Queued queued = queue_one_connection();
    ASSERT_TRUE(queued.listener && queued.client);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // No descriptor number is free below the listener's and the client's.
    const rlimit lowered{static_cast<rlim_t>(std::max(queued.listener.get(), queued.client.get())),
                         before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int refused = accept4(queued.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // errno is read at once, before setrlimit can overwrite it.
    const int error = errno;
    // The limit is restored before any ASSERT can return early, so a failure never leaves the
    // process at the lowered limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    // If a number was free after all, the accepted descriptor is still closed here.
    UniqueFd taken_anyway(refused);
    ASSERT_LT(refused, 0) << "a descriptor was free below the limit";
    ASSERT_EQ(accept_failure(error), AcceptFailure::rest) << error;

    ListenerRest rest;
    const ListenerRest::Clock::time_point failed = ListenerRest::Clock::now();
    rest.begin(failed);
    EXPECT_EQ(rest.poll_entry(queued.listener.get(), failed), -1);
    // Asking at the rest's own end time brings the listener back without waiting in real time.
    const int listener = rest.poll_entry(queued.listener.get(), *rest.ends());
    ASSERT_EQ(listener, queued.listener.get());
    // With the limit restored, the connection that waited through the rest is accepted now.
    UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(connection) << "the connection did not wait in the queue through the rest";
}

} // namespace
} // namespace sarvo
