#pragma once
// Owning a C library's object in std::unique_ptr: the deleter is its free function.
//   using Image = std::unique_ptr<opj_image_t, FnDeleter<opj_image_destroy>>;

namespace framesift {

template <auto Fn>
struct FnDeleter {
    template <typename T>
    void operator()(T* p) const {
        if (p) Fn(p);
    }
};

}  // namespace framesift
