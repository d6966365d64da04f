/*
 * Checks that SamplePool hands a sample out again only when nobody else holds it or its buffer,
 * clears it first, and still serves requests when it is full or its buffers are too small. Reuse
 * is recognised by comparing sample addresses.
 */
#include "Platform/Devices/SamplePool.h"

#include "Platform/Media/MfGuids.h"

#include <gtest/gtest.h>

namespace {

struct Handed {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
};

Handed Get(SamplePool& pool, DWORD length) {
    Handed handed;
    EXPECT_EQ(pool.Get(length, &handed.sample, &handed.buffer), S_OK);
    return handed;
}

TEST(SamplePoolTest, ReusesASampleOnlyOnceEveryOtherHolderHasReleasedIt) {
    SamplePool pool(2);
    Handed first = Get(pool, 100);
    // A raw pointer on purpose: a ComPtr would count as a holder and keep the sample from being
    // reused.
    IMFSample* const firstSample = first.sample.Get();
    // Leaves a time, an attribute and a length behind, so the checks at the end can see that reuse
    // cleared them.
    first.sample->SetSampleTime(42);
    first.sample->SetUINT32(MF_MT_INTERLACE_MODE, 7);
    first.buffer->SetCurrentLength(100);
    // Still held: the next one is another sample.
    Handed second = Get(pool, 100);
    EXPECT_NE(second.sample.Get(), firstSample);
    // The sample released but its buffer still held (as an encoder may): not reused.
    ComPtr<IMFMediaBuffer> keptBuffer = first.buffer;
    first = Handed{};
    // Gives the pool one fully idle sample to offer while the first is blocked by its buffer.
    second = Handed{};
    Handed third = Get(pool, 100);
    EXPECT_NE(third.sample.Get(), firstSample);
    keptBuffer.Reset();
    third = Handed{};
    // Both idle now: the first comes back, cleared.
    Handed again = Get(pool, 100);
    EXPECT_EQ(again.sample.Get(), firstSample);
    LONGLONG time = -1;
    DWORD length = 1, maxLength = 0, items = 1;
    again.sample->GetSampleTime(&time);
    again.buffer->GetCurrentLength(&length);
    BYTE* data = nullptr;
    ASSERT_EQ(again.buffer->Lock(&data, &maxLength, nullptr), S_OK);
    again.buffer->Unlock();
    again.sample->GetCount(&items);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(length, 0u);
    EXPECT_GE(maxLength, 100u);
    EXPECT_EQ(items, 0u);
    DWORD buffers = 0;
    again.sample->GetBufferCount(&buffers);
    EXPECT_EQ(buffers, 1u);
}

TEST(SamplePoolTest, GrowsBuffersAndHandsOutFreshSamplesBeyondCapacity) {
    SamplePool pool(1);
    Handed kept = Get(pool, 100);
    Handed beyond = Get(pool, 100);  // the pool is full and busy
    EXPECT_NE(beyond.sample.Get(), kept.sample.Get());
    kept = Handed{};
    beyond = Handed{};
    // The pool's one sample is idle again but was made for 100 bytes, so the request cannot be met
    // with its old buffer.
    Handed larger = Get(pool, 5000);
    DWORD maxLength = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(larger.buffer->Lock(&data, &maxLength, nullptr), S_OK);
    larger.buffer->Unlock();
    EXPECT_GE(maxLength, 5000u);
}

}  // namespace
