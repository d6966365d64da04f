// The media-sample ring. Pushed-sample mode (the default): the ring holds one
// reference on every sample it contains. Owned-sample mode (after
// CreateSamples): the slots hold the ring's own samples, which producers fill
// and consumers read in turn; no allocation after CreateSamples.
#pragma once

#include "Platform/Media/Sample.h"
#include "StreamCommon/RingBuffer.h"

class RingBufferIMFSample : public RingBuffer<IMFSample> {
public:
    explicit RingBufferIMFSample(uint32_t count);
    ~RingBufferIMFSample() override;

    bool Push(IMFSample* item) override;
    void ReleaseWriteBuffer() override;
    void ReleaseReadBuffer() override;
    // Creates one sample with one bufferSize-byte buffer per slot and switches
    // to owned-sample mode; false (still pushed mode) on the first failure.
    bool CreateSamples(uint32_t bufferSize);
    bool HasOwnedSamples() const { return !externalSamples; }

protected:
    const char* AcquireReadFunctionName() const override { return "RingBuffer<struct IMFSample>::AcquireReadBuffer"; }
    const char* ClearFunctionName() const override { return "RingBuffer<struct IMFSample>::Clear"; }

private:
    bool externalSamples = true;
};
