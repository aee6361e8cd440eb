#pragma once
// The windows are drawn in twips (1/1440 inch); at 96 dots per inch fifteen make a
// pixel.

namespace framesift {

constexpr int px(int twips) { return (twips + 7) / 15; }

}  // namespace framesift
