// Tests of the pending request: an answer wakes its waiter, the free closes the requester.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <shared/request_op.h>

// Follows a pending request from req_create through its answers to req_free. The waiter watches
// length under the node's mutex, and req_update stores the answer and signals available. The node
// owns its buffer on the heap, so the test frees it before clearing it.
TEST(PendingRequest, AnswerWakesTheWaiter)
{
    req_node_t* node = req_create(-1, "12345", "", "#!-req 12345 restart", 20);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->counter, "12345");
    EXPECT_STREQ(node->target, "");
    EXPECT_EQ(node->length, 20U);

    pthread_mutex_lock(&node->mutex);
    // The relaying thread drops its request text once sent: a non-empty buffer means an answer.
    free(node->buffer);
    node->buffer = nullptr;
    node->length = 0;
    std::thread answer([node] { req_update(node, "ok restart", 10); });
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    int rc = 0;
    // Checking length in a loop copes with spurious wakeups and with an answer that came before
    // the wait.
    while (node->length == 0 && rc == 0)
    {
        rc = pthread_cond_timedwait(&node->available, &node->mutex, &deadline);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(node->buffer, "ok restart");
    pthread_mutex_unlock(&node->mutex);
    answer.join();

    req_update(node, "second", 6);
    EXPECT_STREQ(node->buffer, "second");
    req_update(node, "", 0);
    EXPECT_EQ(node->length, 0U);
    ASSERT_NE(node->buffer, nullptr);
    EXPECT_EQ(node->buffer[0], '\0');
    req_free(node);
    req_free(nullptr);
}

TEST(PendingRequest, FreeClosesTheRequester)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    req_node_t* node = req_create(fds[0], "7", "legacy_task_delivery", "a\0b", 3);
    // The length of 3 counts the inner null byte; the fourth byte is a terminator beyond it.
    EXPECT_EQ(memcmp(node->buffer, "a\0b\0", 4), 0);
    EXPECT_STREQ(node->target, "legacy_task_delivery");
    req_free(node);
    // fcntl fails with EBADF on a closed descriptor.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    close(fds[1]);
}
