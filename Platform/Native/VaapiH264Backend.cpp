/*
 * Sets an encoder context up to take its pictures as VAAPI surfaces, then copies each software
 * frame into such a surface. Prepare opens the device and builds a surface pool on it; it must
 * succeed before Upload, which draws from that pool.
 */
#include "Platform/Native/VaapiH264Backend.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "Logging/stringf.h"

namespace {

constexpr int kPoolSurfaces = 4;

std::string ErrorText(int result) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    return AvErrorText(result, text);
}

}  // namespace

bool VaapiH264Backend::Prepare(AVCodecContext* context, AVDictionary** options, std::string* why) {
    AVBufferRef* device = nullptr;
    int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, renderNode_.c_str(), nullptr, 0);
    if (result < 0) {
        *why = stringf("VAAPI does not open on %s: %s", renderNode_.c_str(), ErrorText(result).c_str());
        return false;
    }
    device_.reset(device);
    frames_.reset(av_hwframe_ctx_alloc(device_.get()));
    if (!frames_) {
        *why = "no VAAPI frame pool";
        return false;
    }
    // The pool's fields must be filled in before av_hwframe_ctx_init. The surfaces take the
    // context's size, so the caller has to set that before Prepare.
    auto* pool = reinterpret_cast<AVHWFramesContext*>(frames_->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = context->width;
    pool->height = context->height;
    pool->initial_pool_size = kPoolSurfaces;
    result = av_hwframe_ctx_init(frames_.get());
    if (result < 0) {
        *why = stringf("VAAPI refuses %dx%d NV12 surfaces: %s", context->width, context->height,
                       ErrorText(result).c_str());
        return false;
    }
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->slices = 1;  // one slice per picture, as clients that take slices for frames need
    // The context gets a reference of its own, which libavcodec frees with it; frames_ keeps the
    // pool alive for Upload.
    context->hw_frames_ctx = av_buffer_ref(frames_.get());
    av_dict_set(options, "rc_mode", "CBR", 0);
    av_dict_set(options, "async_depth", "1", 0);  // one picture in flight: no added latency
    surface_.reset(av_frame_alloc());
    return surface_ != nullptr;
}

AVFrame* VaapiH264Backend::Upload(AVFrame* software, std::string* why) {
    // Lets go of the previous picture's surface, which returns to the pool once the encoder no
    // longer holds it. The frame returned below stays this object's and keeps its picture until
    // the next Upload.
    av_frame_unref(surface_.get());
    int result = av_hwframe_get_buffer(frames_.get(), surface_.get(), 0);
    if (result >= 0) result = av_hwframe_transfer_data(surface_.get(), software, 0);
    if (result < 0) {
        *why = "upload to a VAAPI surface failed: " + ErrorText(result);
        return nullptr;
    }
    return surface_.get();
}
