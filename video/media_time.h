#pragma once
// A time in seconds held as a fraction, so that it is exact whatever the frame
// rate: a frame's time is a whole number of its stream's time base (1/90000 s,
// 1/2000 s ...), a time from the user a whole number of milliseconds. Whole
// milliseconds are for people to read only: above 1000 frames a second, two
// frames share one, and rounded times would pick the wrong one of them.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace framesift {

class MediaTime {
public:
    constexpr MediaTime() = default;
    // num/den seconds; a negative den turns the sign over, a zero one counts as 1.
    constexpr MediaTime(int64_t num, int64_t den)
        : num_(den < 0 ? -num : num), den_(den < 0 ? -den : den == 0 ? 1 : den) {}
    static constexpr MediaTime fromMs(int64_t ms) { return {ms, 1000}; }
    // `ticks` of `tickNum`/`tickDen` seconds each; saturated where it does not fit.
    static constexpr MediaTime ofTicks(int64_t ticks, int64_t tickNum, int64_t tickDen) {
        int64_t num = 0;
        if (__builtin_mul_overflow(ticks, tickNum, &num))
            num = (ticks < 0) != (tickNum < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return {num, tickDen};
    }

    constexpr int64_t num() const { return num_; }
    constexpr int64_t den() const { return den_; }

    // Compared exactly: each side's product fits 128 bits.
    friend constexpr bool operator==(MediaTime a, MediaTime b) { return cross(a, b) == cross(b, a); }
    friend constexpr bool operator<(MediaTime a, MediaTime b) { return cross(a, b) < cross(b, a); }
    friend constexpr bool operator>(MediaTime a, MediaTime b) { return b < a; }
    friend constexpr bool operator<=(MediaTime a, MediaTime b) { return !(b < a); }
    friend constexpr bool operator>=(MediaTime a, MediaTime b) { return !(a < b); }

    // Exact for two times of one time base, and wherever the difference fits 64
    // bits over the product of the denominators; the nearest that does otherwise.
    friend constexpr MediaTime operator-(MediaTime a, MediaTime b) {
        if (a.den_ == b.den_) {
            int64_t num = 0;
            if (!__builtin_sub_overflow(a.num_, b.num_, &num)) return {num, a.den_};
        }
        __int128 num = cross(a, b) - cross(b, a);
        __int128 den = __int128(a.den_) * b.den_;
        const int64_t g = std::gcd(a.den_, b.den_);
        num /= g;
        den /= g;
        while (den > std::numeric_limits<int64_t>::max() || num > std::numeric_limits<int64_t>::max() ||
               num < std::numeric_limits<int64_t>::min()) {
            num /= 2;
            den /= 2;
        }
        return {int64_t(num), int64_t(den)};
    }

    // How many whole `step`s (> 0) fit: the floor of this divided by `step`.
    constexpr int64_t wholeSteps(MediaTime step) const {
        const __int128 top = __int128(num_) * step.den_, bottom = __int128(den_) * step.num_;
        if (bottom <= 0) return 0;
        __int128 q = top / bottom;
        if (top % bottom != 0 && top < 0) --q;
        return int64_t(std::clamp<__int128>(q, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    }

    // To the nearest whole millisecond, halves away from zero, as people read it.
    constexpr int64_t roundedMs() const {
        const __int128 twice = __int128(num_) * 2000, twoDen = __int128(den_) * 2;
        const __int128 q = twice >= 0 ? (twice + den_) / twoDen : -((-twice + den_) / twoDen);
        return int64_t(std::clamp<__int128>(q, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    }

private:
    static constexpr __int128 cross(MediaTime a, MediaTime b) { return __int128(a.num_) * b.den_; }

    int64_t num_ = 0;
    int64_t den_ = 1;
};

}  // namespace framesift
