#include "tests/support/FakeHardwareH264Backend.h"

bool FakeHardwareH264Backend::Prepare(AVCodecContext*, AVDictionary** options, std::string* why) {
    if (options_.failsToOpen) {
        *why = "the fake device refuses these settings";
        return false;
    }
    // A hardware encoder's way: no lookahead, parameter sets only in the
    // sequence header (the encoder puts them before each IDR itself).
    av_dict_set(options, "preset", "ultrafast", 0);
    av_dict_set(options, "tune", "zerolatency", 0);
    av_dict_set(options, "x264-params", "repeat-headers=0:sliced-threads=0", 0);
    ++counters_->opened;
    return true;
}

bool FakeHardwareH264Backend::Healthy(std::string* why) {
    const int pictures = ++counters_->pictures;
    if (options_.failAfterPictures == 0 || pictures <= options_.failAfterPictures) return true;
    *why = "the fake device stopped answering";
    return false;
}
