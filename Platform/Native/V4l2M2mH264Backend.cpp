#include "Platform/Native/V4l2M2mH264Backend.h"

#include "Logging/PlogHelper.h"

bool V4l2M2mH264Backend::Prepare(AVCodecContext* context, AVDictionary** options, std::string*) {
    // libavcodec finds the node itself (the first /dev/video* that encodes
    // H.264). Enough buffers for a steady stream, few for little latency.
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    av_dict_set(options, "num_output_buffers", "4", 0);
    av_dict_set(options, "num_capture_buffers", "4", 0);
    // libavcodec has no slice control for these encoders.
    NUV_LOG_INFO("h264_v4l2m2m: the driver decides the slices of a picture; one slice per picture is not assured",
                 "V4l2M2mH264Backend::Prepare");
    return true;
}
