#include "Platform/Codecs/PlatformTransforms.h"

#include "Platform/Codecs/AacEncoderTransform.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Codecs/H264MediaType.h"

namespace {

TransformRegistration SoftwareH264Encoder() {
    TransformRegistration entry;
    entry.factory = &H264EncoderTransform::Create;
    entry.category = MFT_CATEGORY_VIDEO_ENCODER;
    entry.name = L"H264 Encoder MFT";
    entry.clsid = CLSID_CMSH264EncoderMFT;
    entry.flags = MFT_ENUM_FLAG_SYNCMFT;
    for (const GUID* subtype : H264MediaType::kInputSubtypes) entry.inputTypes.push_back({MFMediaType_Video, *subtype});
    entry.outputTypes = {{MFMediaType_Video, MFVideoFormat_H264}};
    entry.merit = 1;
    return entry;
}

TransformRegistration SoftwareAacEncoder() {
    TransformRegistration entry;
    entry.factory = &AacEncoderTransform::Create;
    entry.category = MFT_CATEGORY_AUDIO_ENCODER;
    entry.name = L"AAC Audio Encoder MFT";
    entry.clsid = CLSID_AACMFTEncoder;
    entry.flags = MFT_ENUM_FLAG_SYNCMFT;
    entry.inputTypes = {{MFMediaType_Audio, MFAudioFormat_PCM}};
    entry.outputTypes = {{MFMediaType_Audio, MFAudioFormat_AAC}};
    entry.merit = 1;
    return entry;
}

}  // namespace

std::vector<TransformRegistration> PlatformTransforms() { return {SoftwareH264Encoder(), SoftwareAacEncoder()}; }
