#pragma once
// The words for a frame an extraction could not get, the same whether the
// command-line tool or the window met it. Free of Qt: the tool's core says them
// too; the window takes them through export_messages.h.

#include <string>
#include <string_view>

namespace framesift {

// Frame `frame` (from 1) of `file`, which the index lists, could not be had: the
// video ended before it with no damaged picture skipped, so the file was cut or
// changed after it was opened.
inline std::string FrameNotDecodedMessage(std::string_view file, int frame) {
    return std::string(file) + ": frame " + std::to_string(frame) + " could not be decoded";
}

}  // namespace framesift
