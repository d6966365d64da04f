// The media-type rules of the H.264 encoder transform, pure (no encoder, no
// state): what an output type must say, which input types fit it, and the
// native pixel format of each input subtype.
#pragma once

#include <optional>

#include "Platform/Media/Transform.h"
#include "Platform/Native/H264Encoder.h"

namespace H264MediaType {

// The input subtypes, in the order the encoder offers and registers them.
inline constexpr const GUID* kInputSubtypes[] = {&MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_IYUV,
                                                 &MFVideoFormat_YUY2, &MFVideoFormat_MJPG};

// Reads the output type's settings (frame size, rate, bit rate, profile);
// MF_E_INVALIDMEDIATYPE, logged, when one is missing or unsupported.
HRESULT ParseOutput(IMFMediaType* type, H264EncoderSettings* settings);
// MF_E_INVALIDMEDIATYPE, logged, unless the type is video of a supported
// subtype, of an even frame size (another than the output's is scaled) and
// (raw frames) with a usable MF_MT_DEFAULT_STRIDE; *stride gets that stride
// (0: packed rows), *width and *height the frame size.
HRESULT CheckInput(IMFMediaType* type, const H264EncoderSettings& output, GUID* subtype, uint32_t* stride,
                   UINT32* width, UINT32* height);
// The native format of a subtype the encoder takes; nullopt for any other.
std::optional<PixelFormat> PixelFormatOf(REFGUID subtype);

}  // namespace H264MediaType
