#pragma once
// The test media: made by tests/media/make-media.sh into the build tree, whose
// folder every test program is given as FRAMESIFT_MEDIA_DIR.

#include <string>
#include <string_view>

namespace framesift::test {

// The path of the test medium `name`, such as "h264_bframes.mp4".
inline std::string mediaPath(std::string_view name) {
    return std::string(FRAMESIFT_MEDIA_DIR "/").append(name);
}

}  // namespace framesift::test
