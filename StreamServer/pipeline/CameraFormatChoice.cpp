/*
 * Matches a requested size and rate against a list of offered formats and explains the result in
 * words. Choose first refuses what lies outside the camera's range, then settles the size, and
 * only then looks for a rate among the formats of that size. Size therefore outranks rate: a
 * better rate at another size is not considered. The helpers pass indices into the offered list,
 * which must stay unchanged during the call. Nothing is kept between calls.
 */
#include "StreamServer/pipeline/CameraFormatChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Logging/stringf.h"

namespace {

// A share of the asked value, not an absolute distance. It serves widths, heights and rates alike,
// and also sets how far above the fastest rate a request may go.
constexpr double kNear = 0.25;

// A zero denominator counts as rate 0, so such a format neither divides by zero nor ranks as
// faster than any request.
double Rate(const OfferedVideoFormat& format) {
    return format.rateDenominator == 0 ? 0.0 : static_cast<double>(format.rateNumerator) / format.rateDenominator;
}

bool SameSize(const OfferedVideoFormat& format, uint32_t width, uint32_t height) {
    return format.width == width && format.height == height;
}

// Cross-multiplies in 64 bits, so the test is exact and cannot overflow: 640x480 against 1280x960
// compares 640 * 960 with 480 * 1280, both 614400.
bool SameAspect(const OfferedVideoFormat& format, uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(format.width) * height == static_cast<uint64_t>(format.height) * width;
}

// For 640 asked, 480 to 800 is near, both ends included.
bool Near(uint32_t offered, uint32_t asked) { return std::abs(static_cast<double>(offered) - asked) <= kNear * asked; }

// Another aspect is taken as near only when it hardly changes the picture's shape.
bool CloseAspect(const OfferedVideoFormat& format, uint32_t width, uint32_t height) {
    // Relative to the asked ratio: for 640x480 (1.333) it admits ratios from 1.2 to about 1.467,
    // so 1280x720 (1.778) is too wide.
    constexpr double kAspectTolerance = 0.1;
    const double offered = static_cast<double>(format.width) / format.height;
    const double asked = static_cast<double>(width) / height;
    return std::abs(offered - asked) <= kAspectTolerance * asked;
}

// Sum of the width and height differences: 800x600 is 160 + 120 = 280 away from 640x480. The
// signed 64-bit step keeps a smaller offered size from wrapping around.
uint64_t Distance(const OfferedVideoFormat& format, uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(std::abs(static_cast<int64_t>(format.width) - width) +
                                 std::abs(static_cast<int64_t>(format.height) - height));
}

// The offered format nearest to width x height among those `eligible` keeps; none: nullopt.
template <class Eligible>
std::optional<size_t> Nearest(const std::vector<OfferedVideoFormat>& offered, uint32_t width, uint32_t height,
                              Eligible eligible) {
    std::optional<size_t> best;
    for (size_t i = 0; i < offered.size(); ++i) {
        if (!eligible(offered[i])) continue;
        // Strictly less, so of equally distant formats the one the camera lists first wins.
        if (!best || Distance(offered[i], width, height) < Distance(offered[*best], width, height)) best = i;
    }
    return best;
}

// The smallest offered size covering width x height, same aspect first; the largest when none covers it.
size_t Covering(const std::vector<OfferedVideoFormat>& offered, uint32_t width, uint32_t height) {
    const auto covers = [&](const OfferedVideoFormat& f) { return f.width >= width && f.height >= height; };
    auto area = [](const OfferedVideoFormat& f) { return static_cast<uint64_t>(f.width) * f.height; };
    std::optional<size_t> best;
    // The first pass admits the same aspect only, the second any. For 320x240 with 640x360 and
    // 640x480 offered, the first pass returns 640x480 although 640x360 has the smaller area.
    for (const bool aspect : {true, false}) {
        for (size_t i = 0; i < offered.size(); ++i) {
            if (!covers(offered[i]) || (aspect && !SameAspect(offered[i], width, height))) continue;
            if (!best || area(offered[i]) < area(offered[*best])) best = i;
        }
        if (best) return *best;
    }
    // Reached when the largest width and height belong to different formats. With 1280x720 and
    // 800x800 offered, 1000x760 is within both maxima but covered by neither, and 1280x720 is
    // taken for its larger area. Index 0 must exist, so the list may not be empty.
    size_t largest = 0;
    for (size_t i = 1; i < offered.size(); ++i) {
        if (area(offered[i]) > area(offered[largest])) largest = i;
    }
    return largest;
}

// Among the formats of the size of offered[sized]: the asked rate, else the
// nearest, preferring the slowest faster one when none is near (frames are dropped).
size_t PickRate(const std::vector<OfferedVideoFormat>& offered, size_t sized, uint32_t fps, bool* dropsFrames) {
    *dropsFrames = false;
    const uint32_t width = offered[sized].width;
    const uint32_t height = offered[sized].height;
    // Without an asked rate the format that settled the size stands, even if others of that size
    // are faster.
    if (fps == 0) return sized;
    std::optional<size_t> nearest;
    std::optional<size_t> slowestFaster;
    for (size_t i = 0; i < offered.size(); ++i) {
        if (!SameSize(offered[i], width, height)) continue;
        const double rate = Rate(offered[i]);
        if (!nearest || std::abs(rate - fps) < std::abs(Rate(offered[*nearest]) - fps)) nearest = i;
        if (rate > fps && (!slowestFaster || rate < Rate(offered[*slowestFaster]))) slowestFaster = i;
    }
    // The nearest is always set here, since offered[sized] matches its own size. Asked 15 with 10
    // and 30 offered: 10 is nearest but 5 away, more than 3.75, so 30 is taken and frames are
    // dropped. Asked 24 with 30 offered: 6 away is just within the limit, so 30 is used undropped.
    // With nothing faster, the nearest slower rate has to do.
    if (std::abs(Rate(offered[*nearest]) - fps) <= kNear * fps || !slowestFaster) return *nearest;
    *dropsFrames = true;
    return *slowestFaster;
}

// Whole rates lose their decimals: 30/1 gives "30", 30000/1001 gives "29.97".
std::string RateText(double rate) {
    return std::abs(rate - std::round(rate)) < 0.005 ? stringf("%.0f", rate) : stringf("%.2f", rate);
}

std::string Note(const OfferedVideoFormat& format, const CameraFormatPick& pick, uint32_t width, uint32_t height,
                 uint32_t fps) {
    const bool sizeDiffers = width != 0 && !SameSize(format, width, height);
    // The small tolerance keeps rounding in the division from being reported as a difference.
    const bool rateDiffers = fps != 0 && std::abs(Rate(format) - fps) > 0.005;
    if (!sizeDiffers && !rateDiffers) return "";
    // Only the parts that were asked for are named. Asking 320x240 at 10 fps of a camera with just
    // 640x480 at 30 gives "asked for 320x240 10 fps; the camera offers 640x480 at 30 fps, scaled
    // to 320x240, frames dropped to 10 fps".
    std::string asked = "asked for";
    if (width != 0) asked += stringf(" %ux%u", width, height);
    if (fps != 0) asked += stringf(" %u fps", fps);
    std::string note = asked + stringf("; the camera offers %ux%u at %s fps", format.width, format.height,
                                       RateText(Rate(format)).c_str());
    if (pick.scaled) note += stringf(", scaled to %ux%u", pick.width, pick.height);
    if (pick.dropsFrames) note += stringf(", frames dropped to %u fps", fps);
    return note;
}

}  // namespace

std::string CameraFormatChoice::Describe(const std::vector<OfferedVideoFormat>& offered) {
    std::string text;
    // Indices of the first format of each size; a later format of a listed size is skipped, its
    // rate having been gathered with the first.
    std::vector<size_t> listed;
    for (size_t i = 0; i < offered.size(); ++i) {
        const bool seen = std::any_of(listed.begin(), listed.end(), [&](size_t j) {
            return SameSize(offered[j], offered[i].width, offered[i].height);
        });
        if (seen) continue;
        listed.push_back(i);
        std::vector<std::string> rates;
        for (const OfferedVideoFormat& format : offered) {
            if (!SameSize(format, offered[i].width, offered[i].height)) continue;
            const std::string rate = RateText(Rate(format));
            // Rates are compared as printed, so 30000/1001 and 2997/100 appear once, as 29.97.
            if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
        }
        std::string rateList;
        for (size_t r = 0; r < rates.size(); ++r)
            rateList += (r == 0 ? "" : r + 1 == rates.size() ? " and " : ", ") + rates[r];
        text += stringf("%s%ux%u at %s fps", text.empty() ? "" : ", ", offered[i].width, offered[i].height,
                        rateList.c_str());
    }
    return text;
}

std::optional<CameraFormatPick> CameraFormatChoice::Choose(const std::vector<OfferedVideoFormat>& offered,
                                                           uint32_t width, uint32_t height, uint32_t fps,
                                                           std::string* error) {
    if (offered.empty()) {
        *error = "the camera offers no format";
        return std::nullopt;
    }
    // The maxima are taken separately and may come from different formats, so passing the range
    // check does not mean that one format covers the request.
    uint32_t maxWidth = 0, maxHeight = 0;
    double maxRate = 0;
    for (const OfferedVideoFormat& format : offered) {
        maxWidth = std::max(maxWidth, format.width);
        maxHeight = std::max(maxHeight, format.height);
        maxRate = std::max(maxRate, Rate(format));
    }
    // Width alone tells whether a size was asked; height is not looked at when width is 0.
    if (width != 0 && (width > maxWidth || height > maxHeight || width < kMinDimension || height < kMinDimension)) {
        *error = stringf("%ux%u is out of the camera's range (%ux%u to %ux%u); it offers %s", width, height,
                         kMinDimension, kMinDimension, maxWidth, maxHeight, Describe(offered).c_str());
        return std::nullopt;
    }
    // Up to a quarter above the fastest rate is let through and served by the nearest one: with 30
    // fps at most, 37 passes and 38 is refused.
    if (fps != 0 && fps > maxRate * (1 + kNear)) {
        *error = stringf("%u fps is above the camera's fastest rate (%s fps); it offers %s", fps,
                         RateText(maxRate).c_str(), Describe(offered).c_str());
        return std::nullopt;
    }
    CameraFormatPick pick;
    // With no size asked, index 0 stays and the first format's size is used.
    size_t sized = 0;
    if (width != 0) {
        // Candidates for the three ways to serve the size unscaled. Every exact match is at
        // distance 0, so the first listed one is found; PickRate then looks through the others of
        // that size.
        const auto exact = Nearest(offered, width, height, [&](const auto& f) { return SameSize(f, width, height); });
        const auto aspect =
            Nearest(offered, width, height, [&](const auto& f) { return SameAspect(f, width, height); });
        const auto any = Nearest(offered, width, height, [&](const auto& f) { return CloseAspect(f, width, height); });
        const auto near = [&](const std::optional<size_t>& i) {
            // An empty candidate is not near, which lets the chain below move on to the next one.
            return i && Near(offered[*i].width, width) && Near(offered[*i].height, height);
        };
        if (exact) {
            sized = *exact;
        } else if (near(aspect)) {
            sized = *aspect;
        } else if (near(any)) {
            sized = *any;
        } else {
            sized = Covering(offered, width, height);
            pick.scaled = true;
        }
    }
    // The rate may move the pick to another format of the same size, so size and rate are read
    // from pick.index below, not from sized.
    pick.index = PickRate(offered, sized, fps, &pick.dropsFrames);
    pick.width = pick.scaled ? width : offered[pick.index].width;
    pick.height = pick.scaled ? height : offered[pick.index].height;
    if (fps != 0) {
        // When frames are dropped the encoder gets the rate that remains, fps/1, not the camera's
        // faster one.
        pick.rateNumerator = pick.dropsFrames ? fps : offered[pick.index].rateNumerator;
        pick.rateDenominator = pick.dropsFrames ? 1 : offered[pick.index].rateDenominator;
    }
    pick.note = Note(offered[pick.index], pick, width, height, fps);
    return pick;
}
