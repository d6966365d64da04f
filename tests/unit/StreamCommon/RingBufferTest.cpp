/*
 * Checks a bounded first-in, first-out ring of pointers between a producer and a consumer, mostly
 * with media samples. The parameterised tests run the same steps in two modes: queueing the
 * producer's own samples, or lending out samples the ring created. Produce and Consume hide that
 * difference, and the sample time serves as the item's number, so order and loss show up as plain
 * integers. Writing and reading both go in two steps, acquire then release, and an item moves on
 * at the release. Further tests cover reference counts, distinct owned samples and a data event
 * that is signalled late.
 */
#include "StreamCommon/RingBufferIMFSample.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "tests/support/TestLog.h"

namespace {

constexpr uint32_t kBufferSize = 4096;
// Upper bound for waits that are expected to succeed; it is long so that a slow machine does not
// fail the test, and a passing run does not use it up.
constexpr uint32_t kGenerousMs = 10000;

// Pushed queues samples that the caller made, while Owned has the ring allocate its samples
// through CreateSamples and refuse Push.
enum class Mode { Pushed, Owned };

// Release returns the count left after its decrement, which undoes the AddRef, so the result is
// the count before the call. It is exact only while no other thread takes or drops a reference.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// The caller gets the sole reference, so a later count of 2 means that the ring holds one as well.
ComPtr<IMFSample> NewSample(LONGLONG time = 0) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    sample->SetSampleTime(time);
    return sample;
}

// Stays at -1 when the sample has no time, a value that the tests do not give to an item.
LONGLONG TimeOf(IMFSample* sample) {
    LONGLONG time = -1;
    sample->GetSampleTime(&time);
    return time;
}

// Rings in both modes, through the calls the stages make in each: the
// producer pushes its own sample or fills the ring's next sample; either way
// the sample time identifies the item.
class RingBufferTest : public ::testing::TestWithParam<std::tuple<Mode, uint32_t>> {
protected:
    // Owned samples must exist before the first AcquireWriteBuffer; in Pushed mode the slots start
    // without samples.
    void SetUp() override {
        ring = std::make_unique<RingBufferIMFSample>(Capacity());
        if (GetMode() == Mode::Owned) {
            ASSERT_TRUE(ring->CreateSamples(kBufferSize));
        }
    }

    Mode GetMode() const { return std::get<0>(GetParam()); }
    uint32_t Capacity() const { return std::get<1>(GetParam()); }

    // False when the ring does not take the item within timeoutMs.
    bool Produce(LONGLONG time, uint32_t timeoutMs = 0) {
        // The temporary sample dies at the end of this statement, so a queued one lives on through
        // the ring's own reference. Push takes no timeout: in this mode a full ring refuses at
        // once, whatever timeoutMs says.
        if (GetMode() == Mode::Pushed) return ring->Push(NewSample(time).Get());
        bool timedOut = false;
        IMFSample* slot = ring->AcquireWriteBuffer(timeoutMs, &timedOut);
        if (slot == nullptr) {
            EXPECT_TRUE(timedOut);
            return false;
        }
        // The time is set before the release, because the release is what makes the slot visible
        // to the reader.
        slot->SetSampleTime(time);
        ring->ReleaseWriteBuffer();
        return true;
    }

    // The oldest item's time (and consumes it), or -1 after timeoutMs.
    LONGLONG Consume(uint32_t timeoutMs = 0) {
        bool timedOut = false;
        IMFSample* sample = ring->AcquireReadBuffer(timeoutMs, &timedOut);
        if (sample == nullptr) {
            EXPECT_TRUE(timedOut);
            return -1;
        }
        // Read before the release, after which the ring may drop its reference or let the producer
        // refill the slot.
        const LONGLONG time = TimeOf(sample);
        ring->ReleaseReadBuffer();
        return time;
    }

    std::unique_ptr<RingBufferIMFSample> ring;
};

TEST_P(RingBufferTest, TakesCapacityItemsThenRefusesUntilOneIsConsumed) {
    EXPECT_TRUE(ring->IsEmpty());
    for (uint32_t i = 0; i < Capacity(); ++i) {
        EXPECT_TRUE(Produce(i)) << i;
        EXPECT_FALSE(ring->IsEmpty());
        // Full is expected at the last item alone: with capacity 5, after i = 4 and not before.
        EXPECT_EQ(ring->IsFull(), i + 1 == Capacity());
    }
    EXPECT_FALSE(Produce(99, 50));
    EXPECT_TRUE(ring->IsFull());
    EXPECT_EQ(Consume(), 0);
    EXPECT_FALSE(ring->IsFull());
    EXPECT_TRUE(Produce(100));
    EXPECT_TRUE(ring->IsFull());
}

// Fills the ring and drains part of it in turn. A refused item does not advance next, so the same
// number is offered again in the following round. With capacity 5, round 0 stores 0 to 4 and takes
// 0 to 2; round 1 stores 5 to 7 in the freed slots and takes 3 to 7.
TEST_P(RingBufferTest, KeepsOrderAcrossWrapAround) {
    LONGLONG next = 0;
    LONGLONG expected = 0;
    for (int round = 0; round < 4; ++round) {
        while (Produce(next)) ++next;
        // Drain a part of it each round so the indices wrap at varying points.
        const uint32_t drain = round % 2 == 0 ? Capacity() / 2 + 1 : Capacity();
        for (uint32_t i = 0; i < drain; ++i) EXPECT_EQ(Consume(), expected++);
    }
    while (!ring->IsEmpty()) EXPECT_EQ(Consume(), expected++);
    // Equal counters mean that every accepted item came out once.
    EXPECT_EQ(expected, next);
}

TEST_P(RingBufferTest, ReadOnAnEmptyRingTimesOut) {
    // Also after the ring held items: the consume that emptied it must reset the data event.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        bool timedOut = false;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(ring->AcquireReadBuffer(200, &timedOut), nullptr);
        EXPECT_TRUE(timedOut);
        // The bound is 10 ms below the timeout to allow for timer granularity.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(190));
        ASSERT_TRUE(Produce(1));
        ASSERT_TRUE(Produce(2));
        EXPECT_EQ(Consume(), 1);
        EXPECT_EQ(Consume(), 2);
    }
}

// Acquiring does not consume: the read position moves at ReleaseReadBuffer, so a second acquire
// yields the same pointer.
TEST_P(RingBufferTest, ReadWithoutReleaseReturnsTheSameItem) {
    ASSERT_TRUE(Produce(7));
    ASSERT_TRUE(Produce(8));
    // Starts as true so that the check below proves the call clears it.
    bool timedOut = true;
    IMFSample* first = ring->AcquireReadBuffer(0, &timedOut);
    EXPECT_FALSE(timedOut);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ring->AcquireReadBuffer(0, &timedOut), first);
    EXPECT_EQ(TimeOf(first), 7);
    ring->ReleaseReadBuffer();
    EXPECT_EQ(Consume(), 8);
}

TEST_P(RingBufferTest, ClearEmptiesTheRingAndLogsTheCount) {
    // The log is shared by the tests in the process, so only lines added after this point are
    // counted.
    const size_t linesBefore = TestLogFile::Instance().LineCount();
    ASSERT_TRUE(Produce(1));
    ASSERT_TRUE(Produce(2));
    ring->Clear();
    EXPECT_TRUE(ring->IsEmpty());
    EXPECT_EQ(TestLogFile::Instance()
                  .LinesWith({"DEBUG", "[RingBuffer<struct IMFSample>::Clear@", "] Cleared 2 samples."}, linesBefore)
                  .size(),
              1u);
    // Indices start over: the ring takes a full load again, in order.
    for (uint32_t i = 0; i < Capacity(); ++i) EXPECT_TRUE(Produce(10 + i));
    for (uint32_t i = 0; i < Capacity(); ++i) EXPECT_EQ(Consume(), 10 + i);
}

TEST_P(RingBufferTest, WaitingConsumerWakesWhenAnItemArrives) {
    // One item goes through first, so the consumer waits on a ring that has been used and emptied,
    // not on a fresh one.
    ASSERT_TRUE(Produce(1));
    ASSERT_EQ(Consume(), 1);
    LONGLONG received = -1;
    std::thread consumer([&] { received = Consume(kGenerousMs); });
    // Gives the consumer time to block. If it is slower than that, it finds the item at once and
    // the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Produce(2));
    consumer.join();
    EXPECT_EQ(received, 2);
}

// The number advances only after a successful Produce, so a refusal is retried with the same item
// and leaves no gap.
TEST_P(RingBufferTest, ProducerAndConsumerThreadsPassEveryItemInOrder) {
    constexpr LONGLONG kItems = 3000;
    std::thread producer([&] {
        for (LONGLONG i = 0; i < kItems;) {
            if (Produce(i, 500)) {
                ++i;
            } else {
                std::this_thread::yield();  // full: the consumer will make room
            }
        }
    });
    LONGLONG expected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (expected < kItems && std::chrono::steady_clock::now() < deadline) {
        const LONGLONG time = Consume(500);
        // A timeout gives -1 and is no failure by itself; the deadline bounds the whole loop.
        if (time < 0) continue;
        ASSERT_EQ(time, expected) << "out of order";
        ++expected;
    }
    producer.join();
    EXPECT_EQ(expected, kItems);
    EXPECT_TRUE(ring->IsEmpty());
}

// Two modes times three capacities give six variants, named like Pushed2 or Owned10.
INSTANTIATE_TEST_SUITE_P(Modes, RingBufferTest,
                         ::testing::Combine(::testing::Values(Mode::Pushed, Mode::Owned),
                                            ::testing::Values(2u, 5u, 10u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Mode::Pushed ? "Pushed" : "Owned") +
                                    std::to_string(std::get<1>(info.param));
                         });

// A count of 2 is the test's reference plus the ring's. The refused third sample stays at 1, and
// releasing the read slot brings the first one back to 1.
TEST(RingBufferPushedTest, HoldsOneReferencePerQueuedSampleAndNoneOnRefusal) {
    auto a = NewSample(1), b = NewSample(2), c = NewSample(3);
    RingBufferIMFSample ring(2);
    ASSERT_TRUE(ring.Push(a.Get()));
    ASSERT_TRUE(ring.Push(b.Get()));
    EXPECT_EQ(RefCount(a.Get()), 2u);
    EXPECT_FALSE(ring.Push(c.Get()));
    EXPECT_EQ(RefCount(c.Get()), 1u);
    EXPECT_TRUE(ring.IsFull());
    EXPECT_FALSE(ring.HasOwnedSamples());

    bool timedOut = false;
    EXPECT_EQ(ring.AcquireReadBuffer(0, &timedOut), a.Get());
    ring.ReleaseReadBuffer();
    EXPECT_EQ(RefCount(a.Get()), 1u);
    EXPECT_FALSE(ring.Push(nullptr));
}

TEST(RingBufferPushedTest, ClearAndDestructionReleaseQueuedSamples) {
    auto a = NewSample(1), b = NewSample(2);
    {
        RingBufferIMFSample ring(5);
        ASSERT_TRUE(ring.Push(a.Get()));
        ASSERT_TRUE(ring.Push(b.Get()));
        ring.Clear();
        EXPECT_EQ(RefCount(a.Get()), 1u);
        EXPECT_EQ(RefCount(b.Get()), 1u);
        // The samples are queued again after Clear so that the end of the scope has something to
        // release.
        ASSERT_TRUE(ring.Push(a.Get()));
        ASSERT_TRUE(ring.Push(b.Get()));
        EXPECT_EQ(RefCount(b.Get()), 2u);
    }
    EXPECT_EQ(RefCount(a.Get()), 1u);
    EXPECT_EQ(RefCount(b.Get()), 1u);
}

TEST(RingBufferOwnedTest, CreatesDistinctSamplesEachWithOneBufferAndRefusesPush) {
    constexpr uint32_t kCapacity = 10;
    constexpr uint32_t kSize = 1234;
    RingBufferIMFSample ring(kCapacity);
    ASSERT_TRUE(ring.CreateSamples(kSize));
    EXPECT_TRUE(ring.HasOwnedSamples());
    auto pushed = NewSample();
    EXPECT_FALSE(ring.Push(pushed.Get()));
    EXPECT_EQ(RefCount(pushed.Get()), 1u);

    // Nothing is consumed here, so ten writes walk through all ten slots, and a repeated pointer
    // would mean that two slots share a sample.
    std::set<IMFSample*> seen;
    for (uint32_t i = 0; i < kCapacity; ++i) {
        bool timedOut = true;
        IMFSample* slot = ring.AcquireWriteBuffer(0, &timedOut);
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_FALSE(timedOut);
        EXPECT_TRUE(seen.insert(slot).second) << "slot " << i << " repeats a sample";
        DWORD buffers = 0;
        slot->GetBufferCount(&buffers);
        EXPECT_EQ(buffers, 1u);
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(slot->GetBufferByIndex(0, buffer.ReleaseAndGetAddressOf()), S_OK);
        DWORD maxLength = 0;
        buffer->GetMaxLength(&maxLength);
        EXPECT_EQ(maxLength, kSize);
        ring.ReleaseWriteBuffer();
    }
    bool timedOut = false;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ring.AcquireWriteBuffer(200, &timedOut), nullptr);
    EXPECT_TRUE(timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(190));
}

// Clear resets the positions but keeps the owned samples: the count stays at 2, and the next write
// slot is the first sample again. Destroying the ring drops its reference and leaves ours.
TEST(RingBufferOwnedTest, ClearKeepsTheSamplesAndDestructionReleasesThem) {
    auto ring = std::make_unique<RingBufferIMFSample>(2);
    ASSERT_TRUE(ring->CreateSamples(16));
    bool timedOut = false;
    ComPtr<IMFSample> first = ring->AcquireWriteBuffer(0, &timedOut);  // an extra reference of ours
    ASSERT_TRUE(first);
    ring->ReleaseWriteBuffer();
    ring->Clear();
    EXPECT_EQ(RefCount(first.Get()), 2u);
    EXPECT_EQ(ring->AcquireWriteBuffer(0, &timedOut), first.Get());
    ring.reset();
    EXPECT_EQ(RefCount(first.Get()), 1u);
}

// The commit signals the reader after letting go of the ring's lock, so the
// reader may already have taken that item when the signal lands: a reader
// that then finds the ring empty waits for the next item or times out, never
// returns empty-handed as if the wait had failed.
class LateSignalRing : public RingBuffer<int> {
public:
    LateSignalRing() : RingBuffer<int>(4) {}
    // Sets the data event without storing an item, which is the state a reader meets when the
    // signal arrives after the item was taken.
    void SignalLate() { dataEvent.Set(); }
};

// The first read meets a stale signal and no item, so it must run into its timeout. The second
// meets another stale signal, but an item follows about 30 ms later and must be returned.
TEST(RingBufferGenericTest, AReaderWokenForAnItemAlreadyTakenWaitsOn) {
    int value = 7;
    LateSignalRing ring;
    ring.SignalLate();
    bool timedOut = false;
    EXPECT_EQ(ring.AcquireReadBuffer(50, &timedOut), nullptr);
    EXPECT_TRUE(timedOut);
    ring.SignalLate();
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ring.Push(&value);
    });
    EXPECT_EQ(ring.AcquireReadBuffer(kGenerousMs, &timedOut), &value);
    EXPECT_FALSE(timedOut);
    producer.join();
}

// With capacity 2 the third pointer is refused until the first is released; it then reuses that
// slot and still comes out last.
TEST(RingBufferGenericTest, PassesPointersOfAnyTypeInOrder) {
    int values[3] = {1, 2, 3};
    RingBuffer<int> ring(2);
    EXPECT_TRUE(ring.Push(&values[0]));
    EXPECT_TRUE(ring.Push(&values[1]));
    EXPECT_FALSE(ring.Push(&values[2]));
    bool timedOut = false;
    EXPECT_EQ(ring.AcquireReadBuffer(0, &timedOut), &values[0]);
    ring.ReleaseReadBuffer();
    EXPECT_TRUE(ring.Push(&values[2]));
    EXPECT_EQ(ring.AcquireReadBuffer(0, &timedOut), &values[1]);
    ring.ReleaseReadBuffer();
    EXPECT_EQ(ring.AcquireReadBuffer(0, &timedOut), &values[2]);
    ring.ReleaseReadBuffer();
    EXPECT_TRUE(ring.IsEmpty());
    ring.ReleaseReadBuffer();  // nothing to consume: must not move the read index past the writer
    EXPECT_TRUE(ring.Push(&values[0]));
    EXPECT_EQ(ring.AcquireReadBuffer(0, &timedOut), &values[0]);
}

}  // namespace
