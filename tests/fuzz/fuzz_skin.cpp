// Fuzz target: any bytes read as a skin file. Either the skin is refused with a
// SkinError naming a line of the file, or its sections and elements are usable.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skin/window/skin.h"

using namespace framesift;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const SkinFile skin = SkinFile::Read(bytes, QStringLiteral("/skins/fuzz.skn"));
        for (const QString& name : skin.names()) {
            if (!skin.contains(name)) std::abort();
            for (const SkinElementLine& e : skin.elements(name))
                if (e.name.isEmpty() || e.place.width() <= 0 || e.place.height() <= 0) std::abort();
        }
    } catch (const SkinError& e) {
        // The line named is one of the file's: lines are counted from 1.
        if (e.line() < 1 || e.line() > bytes.count('\n') + 1) std::abort();
    }
    return 0;
}
