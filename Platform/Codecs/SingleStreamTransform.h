// The IMFTransform answers every encoder transform here gives alike: one
// input and one output stream with fixed ids, the checks of a ProcessOutput
// call, and bytes written into the caller's sample. Plain functions the
// transforms call from their own methods; they hold no state.
#pragma once

#include <vector>

#include "Platform/Media/Transform.h"

namespace SingleStreamTransform {

// One stream each way: every limit and count is 1.
HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum, DWORD* outputMaximum);
HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams);
// Checks a ProcessOutput call for one buffer of stream 0 and clears its
// status words; E_POINTER, E_INVALIDARG or MF_E_INVALIDSTREAMNUMBER.
HRESULT BeginProcessOutput(DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status);
// Copies bytes into sample's buffer and sets its length; MF_E_BUFFERTOOSMALL,
// logged under `function`, when they do not fit. Time stamps are the caller's.
HRESULT WriteBytes(const std::vector<uint8_t>& bytes, IMFSample* sample, const char* function);

}  // namespace SingleStreamTransform
