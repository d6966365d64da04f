/*
 * Finds the chosen camera and turns a media type into a plain size and rate. Find passes the asked
 * size and rate along with the search as attributes, and FormatOf reads the same two attributes
 * back from a type.
 */
#include "StreamServer/pipeline/CameraLookup.h"

#include "StreamCommon/MfUtils.h"

ComPtr<IMFActivate> CameraLookup::Find(const MediaChoices& choices, std::string* error) {
    ComPtr<IMFAttributes> request;
    if (FAILED(MFCreateAttributes(request.GetAddressOf(), 2))) {
        *error = "the cameras cannot be listed";
        return nullptr;
    }
    // An attribute is set only for what was asked, so zeros never stand in the request as a size
    // or rate.
    if (choices.width != 0) MFSetAttributeSize(request.Get(), MF_MT_FRAME_SIZE, choices.width, choices.height);
    if (choices.fps != 0) MFSetAttributeRatio(request.Get(), MF_MT_FRAME_RATE, choices.fps, 1);
    return ComPtr<IMFActivate>::Attach(
        MfUtils::FindSourceDevice(SourceDeviceType::Video, choices.camera, request.Get(), error));
}

OfferedVideoFormat CameraLookup::FormatOf(IMFMediaType* type) {
    OfferedVideoFormat format;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &format.width, &format.height);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &format.rateNumerator, &format.rateDenominator);
    return format;
}
