#pragma once
// How the user wants a frame's colours made into a picture: the tone mapping of
// HDR video, the reference white, the colour matrix of video that carries no tag,
// and bits per channel. Plain values, no FFmpeg; frames share one set by pointer.

namespace framesift {

// How HDR light above the reference white is brought into SDR.
enum class ToneMap {
    Bt2390,  // ITU-R BT.2390's EETF: below the knee untouched, a smooth roll-off to the peak
    Hable,   // the filmic curve of the ffmpeg tonemap filter: the whole range compressed
    Clip,    // everything above the reference white clipped (hue kept)
    None,    // no HDR processing: the code values read as SDR
};
inline constexpr ToneMap kDefaultToneMap = ToneMap::Bt2390;

// The colour matrix for YUV video.
enum class MatrixChoice {
    Auto,   // untagged video: BT.709 from 1280 wide or 720 high, BT.601 below
    Bt601,
    Bt709,
};

struct ColourSettings {
    ToneMap toneMap = kDefaultToneMap;
    // cd/m2 of SDR white: HDR light at this level becomes 100 % in the picture.
    // 203 as ITU-R BT.2408 advises for HDR reference white.
    double referenceWhite = 203;
    MatrixChoice matrix = MatrixChoice::Auto;
    // Without it a tagged video keeps its own matrix whatever `matrix` says.
    bool forceMatrix = false;
    // 8 or 16 bits per channel (toPixels16).
    int depth = 8;
    // The brightest light of the video in cd/m2, from its content-light or
    // mastering metadata; 0 when it tells none. Filled in by the video file.
    double contentPeak = 0;

    bool operator==(const ColourSettings&) const = default;
};

// The names the tool's options take (--tonemap, --matrix), as records and indexes
// write them.
inline const char* toneMapName(ToneMap t) {
    switch (t) {
    case ToneMap::Bt2390: return "bt2390";
    case ToneMap::Hable: return "hable";
    case ToneMap::Clip: return "clip";
    case ToneMap::None: return "none";
    }
    return "?";
}

inline const char* matrixName(MatrixChoice m) {
    switch (m) {
    case MatrixChoice::Auto: return "auto";
    case MatrixChoice::Bt601: return "bt601";
    case MatrixChoice::Bt709: return "bt709";
    }
    return "?";
}

}  // namespace framesift
